#include "tracesession.h"

#include "duzodiaemon.h"
#include "iopool.h"
#include "sessionsink.h"
#include "tracesplitter.h"

#include <QTimer>

#include <thread>

namespace {
constexpr int TickInterval = 120; // ms
}

// What the splitter tells, from whichever thread applied it: queued, and
// signalled on the session's thread.
class TraceSession::Front : public TraceSplitter::Listener
{
public:
    explicit Front(TraceSession &session) : m_session(session) { }

    void told(Rules::Told told, int channel, quint64 connects) override { queue({ false, told, channel, connects, {} }); }
    void ticked(const Rules::Tick &tick) override
    {
        if (tick.working)
            queue({ true, Rules::Told::ConnectedLook, 0, 0, tick });
    }

private:
    void queue(const Told &told)
    {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(m_session.m_toldMutex);
            wake = m_session.m_told.empty();
            m_session.m_told.push_back(told);
        }
        // The wake-up carries nothing: what it delivers is behind the lock.
        if (wake)
            QMetaObject::invokeMethod(&m_session, "deliver", Qt::QueuedConnection);
    }

    TraceSession &m_session;
};

TraceSession::TraceSession(const RunSettings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    m_tickTimer = new QTimer(this);
    m_tickTimer->setObjectName(QStringLiteral("s-tick"));
    m_tickTimer->setInterval(TickInterval);
    // A coarse timer may fire up to 5% late, and the bars and the one-shot
    // countdown are timed in ticks.
    m_tickTimer->setTimerType(Qt::PreciseTimer);
    connect(m_tickTimer, &QTimer::timeout, this, &TraceSession::tickReceived);

    m_front = std::make_unique<Front>(*this);
    m_pool = std::make_unique<IoPool>(IoPool::threadsFor(int(std::thread::hardware_concurrency())));
    m_splitter = std::make_unique<TraceSplitter>(m_settings, m_pool.get(), m_front.get());
    m_sink = std::make_unique<SessionSink>(*m_splitter);
    m_server = std::make_unique<DuzodIaemon>(*m_pool, *m_sink, m_settings.port, m_settings.listenAddress.toStdString());
    if (m_server->isListening())
        m_server->start();
}

TraceSession::~TraceSession()
{
    // The connections close (their ends go to the splitter); what was given
    // is applied and written while the loops still run, so every callback
    // of a write finds its loop; then the loops end, and with them whatever
    // they held, before the splitter goes.
    m_server->stop();
    m_splitter->ending();
    m_splitter->settle();
    m_pool->join();
    m_server.reset();
    m_sink.reset();
    m_pool.reset();
    m_splitter.reset();
    m_front.reset();
}

bool TraceSession::isListening() const
{
    return m_server->isListening();
}

ListenFailure TraceSession::listenFailure() const
{
    return m_server->listenFailure();
}

QString TraceSession::listenFailureText() const
{
    return m_server->isListening() ? QString() : QString::fromLocal8Bit(m_server->listenFailureText());
}

quint16 TraceSession::serverPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

int TraceSession::connectedClients() const
{
    return m_splitter->connectedClients();
}

qint64 TraceSession::linesWritten(int channel) const
{
    return m_splitter->written(channel);
}

qint64 TraceSession::bytesReceived() const
{
    return m_splitter->bytesReceived();
}

qint64 TraceSession::linesLost(int channel) const
{
    return m_splitter->lost(channel);
}

qint64 TraceSession::statusRecordsLost() const
{
    return m_splitter->lostStatusRecords();
}

bool TraceSession::noLineRejected() const
{
    return m_splitter->noLineRejected();
}

void TraceSession::settle()
{
    m_splitter->settle();
    deliver();
}

void TraceSession::finishWrites()
{
    m_splitter->closing();
    m_server->stop();
    // Once every loop has closed its connections (the first round), the
    // pieces of their last reads are in line on the loops before the
    // second round; then what they gave the rules, then the files.
    m_pool->settle();
    m_pool->settle();
    m_splitter->ending();
    settle();
}

void TraceSession::endAllConnections()
{
    // A FIFO nobody reads must not hold a connection's end for ever.
    m_splitter->ending();
    m_server->endAllConnections();
    settle();
}

void TraceSession::tickReceived()
{
    m_splitter->tick();
    deliver();
}

void TraceSession::deliver()
{
    std::vector<Told> told;
    {
        const std::lock_guard<std::mutex> lock(m_toldMutex);
        told.swap(m_told);
    }
    for (const Told &t : told) {
        if (t.tick) {
            for (int c = 0; c < RowCount; ++c)
                emit barLevel(c, t.levels.level[c]);
            if (t.levels.finished)
                emit oneShotFinished();
            continue;
        }
        // A client's end shows once its lines are written: by then another
        // may have connected, and the end is no longer news.
        if ((t.told == Rules::Told::ReadyLook || t.told == Rules::Told::RowsReset) && t.connects < m_connectsShown)
            continue;
        switch (t.told) {
        case Rules::Told::ConnectedLook:
            m_connectsShown = t.connects;
            emit connectedLook();
            // Started afresh by every newcomer, a stream of connections
            // would keep the tick from ever firing.
            if (!m_tickTimer->isActive())
                m_tickTimer->start();
            break;
        case Rules::Told::ReadyLook:
            emit readyLook();
            break;
        case Rules::Told::RowsReset:
            m_tickTimer->stop();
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
