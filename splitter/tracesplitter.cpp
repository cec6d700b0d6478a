#include "tracesplitter.h"

#include <QThread>
#include <QTimer>

namespace {
constexpr int TickInterval = 120; // ms
}

TraceSplitter::TraceSplitter(const RunSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_files(m_settings)
{
    m_tickTimer = new QTimer(this);
    m_tickTimer->setObjectName(QStringLiteral("s-tick"));
    m_tickTimer->setInterval(TickInterval);
    // A coarse timer may fire up to 5% late, and the bars and the one-shot
    // countdown are timed in ticks.
    m_tickTimer->setTimerType(Qt::PreciseTimer);
    connect(m_tickTimer, &QTimer::timeout, this, &TraceSplitter::tickReceived);
}

// The files close with m_files, after the rules.
TraceSplitter::~TraceSplitter() = default;

// Runs f on the rules, holding their lock: an entry from the sequencer's
// strand and the tick or a question from this thread never meet inside.
template <typename F>
decltype(auto) TraceSplitter::onRules(F &&f) const
{
    const std::lock_guard<std::mutex> lock(m_rulesMutex);
    return f();
}

// An entry: on the splitter's own thread, what the rules told is told once
// the lock is let go, so a receiver of the signals may ask the splitter.
template <typename F>
void TraceSplitter::applyHere(F &&f)
{
    onRules(std::forward<F>(f));
    if (QThread::currentThread() == thread())
        deliverTold();
}

qint64 TraceSplitter::blockCount(int channel)
{
    return onRules([this, channel] {
        m_files.waitForWrites();
        return m_files.written(channel);
    });
}

void TraceSplitter::waitForWrites()
{
    onRules([this] { m_files.waitForWrites(); });
}

qint64 TraceSplitter::lostLines(int channel)
{
    return onRules([this, channel] {
        m_files.waitForWrites();
        return m_files.lost(channel);
    });
}

qint64 TraceSplitter::lostStatusRecords() const
{
    return onRules([this] { return m_rules.lostStatusRecords(); });
}

int TraceSplitter::activityCount(int channel) const
{
    return onRules([this, channel] { return m_rules.activityCount(channel); });
}

bool TraceSplitter::noLineRejected() const
{
    return onRules([this] { return m_rules.noLineRejected(); });
}

int TraceSplitter::exitCountdown() const
{
    return onRules([this] { return m_rules.exitCountdown(); });
}

int TraceSplitter::connectedClients() const
{
    // Both locks: whatever the splitter did for the clients so far is seen.
    return onRules([this] {
        const std::lock_guard<std::mutex> lock(m_clientsMutex);
        return int(m_clients.size());
    });
}

bool TraceSplitter::isSpooling(quint64 client) const
{
    return onRules([this, client] {
        const std::lock_guard<std::mutex> lock(m_clientsMutex);
        const auto it = m_clients.find(client);
        return it != m_clients.end() && it->second->isSpooling();
    });
}

void TraceSplitter::setBacklog(Backlog *backlog)
{
    m_files.setBacklog(backlog);
}

qsizetype TraceSplitter::lineHoldLimit() const
{
    const std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_lineHoldLimit;
}

void TraceSplitter::setLineHoldLimit(qsizetype bytes)
{
    const std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_lineHoldLimit = qMax<qsizetype>(bytes, 16);
}

void TraceSplitter::ensureTicking()
{
    // Started afresh by every newcomer, a stream of connections would keep
    // the tick from ever firing.
    if (!m_tickTimer->isActive())
        m_tickTimer->start();
}

void TraceSplitter::stopTicking()
{
    m_tickTimer->stop();
}

// What the rules tell the window is told on the splitter's own thread, in
// the order it happened: from another thread (the sequencer's) it waits in
// a queue behind its own lock, and one wake-up takes everything queued.
void TraceSplitter::tell(Rules::Told told, int channel)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_toldMutex);
        wake = m_told.empty();
        m_told.push_back({ told, channel });
    }
    // On this thread the entry tells it when it is done (applyHere).
    if (wake && QThread::currentThread() != thread())
        // The wake-up carries nothing: what it delivers is behind the lock.
        QMetaObject::invokeMethod(this, "deliverTold", Qt::QueuedConnection);
}

void TraceSplitter::deliverTold()
{
    std::vector<ToldEntry> told;
    {
        const std::lock_guard<std::mutex> lock(m_toldMutex);
        told.swap(m_told);
    }
    for (const ToldEntry &t : told) {
        switch (t.told) {
        case Rules::Told::ConnectedLook:
            emit connectedLook();
            ensureTicking();
            break;
        case Rules::Told::ReadyLook:
            emit readyLook();
            break;
        case Rules::Told::RowsReset:
            stopTicking();
            emit rowsReset();
            break;
        case Rules::Told::RowActive:
            emit rowActive(t.channel);
            break;
        case Rules::Told::LineRejected:
            emit lineRejected();
            break;
        }
    }
}

ClientFramer *TraceSplitter::framerOf(quint64 client)
{
    const std::lock_guard<std::mutex> lock(m_clientsMutex);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        it = m_clients.emplace(client, std::make_unique<ClientFramer>(m_settings, m_lineHoldLimit)).first;
    return it->second.get();
}

ClientFramer *TraceSplitter::addClient(quint64 client)
{
    const std::lock_guard<std::mutex> lock(m_clientsMutex);
    auto &framer = m_clients[client];
    framer = std::make_unique<ClientFramer>(m_settings, m_lineHoldLimit);
    return framer.get();
}

void TraceSplitter::applyFramed(quint64 client, FramedRead &read)
{
    applyHere([this, client, &read] { m_rules.apply(client, read); });
}

void TraceSplitter::traceBlock(quint64 client, const char *data, int count)
{
    ClientFramer *framer = framerOf(client);
    if (count > 0)
        framer->frame(data, data + count, m_read);
    else
        m_read.clear();
    applyFramed(client, m_read);
    m_read.clear();
}

void TraceSplitter::newConnect(quint64 client)
{
    addClient(client);
    applyConnect(client);
}

void TraceSplitter::applyConnect(quint64 client)
{
    applyHere([this, client] { m_rules.connect(client); });
}

void TraceSplitter::endConnect(quint64 client)
{
    applyHere([this, client] {
        // A client's half line ends with its connection: glued to the next
        // bytes of another client it would corrupt that client's line.
        bool last = false;
        {
            const std::lock_guard<std::mutex> lock(m_clientsMutex);
            if (auto it = m_clients.find(client); it != m_clients.end()) {
                it->second->end();
                m_clients.erase(it);
            }
            last = m_clients.empty();
        }
        m_rules.close(client, last);
    });
}

void TraceSplitter::tickReceived()
{
    const Rules::Tick tick = onRules([this] { return m_rules.tick(); });
    if (!tick.working)
        return;
    for (int c = 0; c < RowCount; ++c)
        emit barLevel(c, tick.level[c]);
    if (tick.finished)
        emit oneShotFinished();
}
