#include "tracesplitter.h"

#include "diagnostics.h"
#include "filewriter.h"
#include "nativefile.h"

#include <QThread>
#include <QTimer>

#include <utility>

namespace {
constexpr int TickInterval = 120; // ms
constexpr int CountdownTicks = 6;
constexpr int BarSteps = 32;
// The bytes of the lone "tdp end" line.
constexpr qsizetype TdpEndLength = 8;
}

TraceSplitter::TraceSplitter(const RunSettings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    for (int c = 0; c < ChannelCount; ++c) {
        m_fileWriters[c] = std::make_unique<FileWriter>();
        m_files[c].setPath(m_settings.resultFileName[c]);
        m_files[c].setWriter(m_fileWriters[c].get());
    }
    m_tickTimer = new QTimer(this);
    m_tickTimer->setObjectName(QStringLiteral("s-tick"));
    m_tickTimer->setInterval(TickInterval);
    // A coarse timer may fire up to 5% late, and the bars and the one-shot
    // countdown are timed in ticks.
    m_tickTimer->setTimerType(Qt::PreciseTimer);
    connect(m_tickTimer, &QTimer::timeout, this, &TraceSplitter::tickReceived);
}

TraceSplitter::~TraceSplitter()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    closeAll();
}

qint64 TraceSplitter::blockCount(int channel)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    waitForWrites();
    return m_blockCount[channel];
}

int TraceSplitter::activityCount(int channel) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return int(m_activityCount[channel]);
}

bool TraceSplitter::noLineRejected() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_noLineRejected;
}

int TraceSplitter::exitCountdown() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_exitCountdown;
}

int TraceSplitter::connectedClients() const
{
    // Both locks: whatever the splitter did for the clients so far is seen.
    const std::lock_guard<std::recursive_mutex> rules(m_mutex);
    const std::lock_guard<std::mutex> lock(m_clientsMutex);
    return int(m_clients.size());
}

bool TraceSplitter::isSpooling(quint64 client) const
{
    // Both locks: whatever the splitter did for the clients so far is seen.
    const std::lock_guard<std::recursive_mutex> rules(m_mutex);
    const std::lock_guard<std::mutex> lock(m_clientsMutex);
    const auto it = m_clients.find(client);
    return it != m_clients.end() && it->second->isSpooling();
}

void TraceSplitter::setBacklog(Backlog *backlog)
{
    for (auto &writer : m_fileWriters)
        writer->setBacklog(backlog);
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
void TraceSplitter::tell(Told told, int channel)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_toldMutex);
        wake = m_told.empty();
        m_told.push_back({ told, channel });
    }
    if (QThread::currentThread() == thread())
        deliverTold();
    else if (wake)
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
        case Told::ConnectedLook:
            emit connectedLook();
            ensureTicking();
            break;
        case Told::ReadyLook:
            emit readyLook();
            break;
        case Told::RowsReset:
            stopTicking();
            emit rowsReset();
            break;
        case Told::RowActive:
            emit rowActive(t.channel);
            break;
        case Told::LineRejected:
            emit lineRejected();
            break;
        }
    }
}

// What comes before a line's first byte is written: the removal of a stale
// file, the first rejected line. False when the line is not to be written
// (tdpEnd: the line is the lone "tdp end").
bool TraceSplitter::beginLine(int d, bool tdpEnd)
{
    switch (d) {
    case RIO:
        if (m_removeRioPending) {
            removeStale(RIO);
            m_removeRioPending = false;
        }
        return true;
    case TDF:
        if (m_removeTdfPending) {
            removeStale(TDF);
            m_removeTdfPending = false;
        }
        return true;
    case SPT:
        if (m_noLineRejected) {
            removeStale(SPT);
            m_noLineRejected = false;
            tell(Told::LineRejected);
            return !tdpEnd;
        }
        return true;
    default:
        return true;
    }
}

// The rules keep one result file open: it stays open while lines go to it
// and is (re)opened when a line goes elsewhere or after a block ended. The
// file's answer holds for the rest of the read.
bool TraceSplitter::openForRead(int d, bool reopen)
{
    if (!reopen && m_fileOpen && m_lastLineChannel != NoChannel && d == m_openFileChannel)
        return true;
    if (!m_files[d].open(m_generation)) {
        collect(d, 0); // says why, once per connection
        return false;
    }
    return true;
}

void TraceSplitter::noteWriter(quint64 client, int channel)
{
    if (m_lastWriter[channel] != client) {
        m_writers[channel].insert(client);
        m_lastWriter[channel] = client;
    }
}

// Queues a file's lines of one read, the spooled ones copied in where they
// came; dropFirst leaves out the lone "tdp end" line it begins with.
void TraceSplitter::write(int d, FramedRead::Batch &batch, bool dropFirst)
{
    ResultFile &file = m_files[d];
    qsizetype at = dropFirst ? TdpEndLength : 0;
    qint64 linesAt = dropFirst ? 1 : 0;
    for (FramedRead::Spooled &s : batch.spooled) {
        file.adopt(batch.bytes, at, s.at, s.linesBefore - linesAt);
        collect(d, file.appendSpooled(*s.spool));
        at = s.at;
        linesAt = s.linesBefore;
    }
    file.adopt(batch.bytes, at, batch.bytes.size, batch.lines - qint64(batch.spooled.size()) - linesAt);
}

// The rules that span clients, for one framed read: in the order of each
// file's first line in the read, its stale removal or first rejected line,
// its opening, its lines; then the rows, and the file kept open.
void TraceSplitter::apply(quint64 client, FramedRead &read)
{
    bool opened[ChannelCount] = {};
    bool tried[ChannelCount] = {};
    for (int c = 0; c < ChannelCount; ++c)
        m_linesRouted[c] += read.dropped[c]; // never reach their file
    for (int k = 0; k < read.files; ++k) {
        const int d = read.order[k];
        FramedRead::Batch &batch = read.batch[d];
        const bool dropFirst = !beginLine(d, batch.tdpEndFirst);
        if (dropFirst && batch.lines == 1)
            continue; // the line was the lone "tdp end": nothing is written
        tried[d] = true;
        m_linesRouted[d] += batch.lines - (dropFirst ? 1 : 0);
        opened[d] = openForRead(d, batch.reopen);
        if (!opened[d])
            continue;
        write(d, batch, dropFirst);
        noteWriter(client, d);
    }

    if (read.firstChannel != NoChannel && read.firstChannel == m_lastLineChannel)
        --read.activity[read.firstChannel];
    for (int c = 0; c < RowCount; ++c)
        m_activityCount[c] += read.activity[c];
    for (int k = 0; k < read.rowCount; ++k) {
        const int c = read.rows[k];
        if (!m_rowActive[c]) {
            m_rowActive[c] = true;
            tell(Told::RowActive, c);
        }
    }
    if (read.anyLine)
        m_noLineSinceTick = false;
    if (read.lastChannel != FramedRead::Before)
        m_lastLineChannel = read.lastChannel;
    if (read.lastDestination != NoChannel && tried[read.lastDestination]) {
        m_fileOpen = opened[read.lastDestination];
        m_openFileChannel = read.lastDestination;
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
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ++m_generation;
    apply(client, read);
    // Every completed line of this read is in its file, or with its file's
    // writer, before the next read.
    flushAll();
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

void TraceSplitter::removeStale(int channel)
{
    // A file still open for another client's lines is kept and appended to,
    // as where an open file cannot be removed; so is a file holding lines of
    // a client still connected. No line goes to a removed file.
    if (m_fileOpen && m_openFileChannel == channel)
        return;
    if (!m_writers[channel].isEmpty())
        return;
    collect(channel, m_files[channel].remove());
}

void TraceSplitter::collect(int channel, qint64 lines)
{
    m_blockCount[channel] += lines;
    if (const int error = m_files[channel].takeError()) {
        if (!m_failureTold[channel]) {
            m_failureTold[channel] = true;
            Diagnostics::say("duzodi: cannot write result file '" + m_files[channel].path()
                             + "': " + NativeFile::errorText(error));
        }
    }
}

void TraceSplitter::waitForWrites()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].finishWrites());
}

qint64 TraceSplitter::lostLines(int channel)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    waitForWrites();
    return m_linesRouted[channel] - m_blockCount[channel];
}

qint64 TraceSplitter::lostStatusRecords() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_statusRecordsLost;
}

void TraceSplitter::flushAll()
{
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].flush());
}

void TraceSplitter::closeAll()
{
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].close());
    m_fileOpen = false;
}

void TraceSplitter::newConnect(quint64 client)
{
    addClient(client);
    applyConnect(client);
}

void TraceSplitter::applyConnect(quint64)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    tell(Told::ConnectedLook);
    m_noLineRejected = true;
    m_removeRioPending = true;
    m_removeTdfPending = true;
    for (bool &told : m_failureTold)
        told = false;
}

void TraceSplitter::endConnect(quint64 client)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A client's half line ends with its connection: glued to the next
    // bytes of another client it would corrupt that client's line.
    bool last = false;
    {
        const std::lock_guard<std::mutex> clients(m_clientsMutex);
        if (auto it = m_clients.find(client); it != m_clients.end()) {
            it->second->end();
            m_clients.erase(it);
        }
        last = m_clients.empty();
    }
    for (int c = 0; c < ChannelCount; ++c) {
        m_writers[c].remove(client);
        if (m_lastWriter[c] == client)
            m_lastWriter[c] = NoWriter;
    }
    m_lastLineChannel = NoChannel;
    closeAll();
    if (m_settings.statusWanted)
        writeStatusRecord();
    if (m_settings.oneShot)
        m_exitCountdown = CountdownTicks;
    // While another client is connected the window stays connected.
    if (last) {
        tell(Told::ReadyLook);
        if (!m_settings.oneShot) {
            for (bool &active : m_rowActive)
                active = false;
            tell(Told::RowsReset);
        }
    }
}

void TraceSplitter::writeStatusRecord()
{
    // The record counts every line of the connection, so it waits for all of
    // them to be in their files.
    waitForWrites();
    // Said once for a run of records that fail, as a result file's failure is.
    const auto statusFailed = [this](int error) {
        if (!std::exchange(m_statusFailureTold, true))
            Diagnostics::say("duzodi: cannot write status file '" + m_settings.statusFileName
                             + "': " + NativeFile::errorText(error));
    };
    int error = 0;
    const NativeFile::Handle status = NativeFile::openAppend(m_settings.statusFileName, &error);
    if (status == NativeFile::InvalidHandle) {
        ++m_statusRecordsLost;
        statusFailed(error);
        return;
    }
    // Counts and tags in the record's own order, which is not the channel order.
    static const int order[ChannelCount] = { RIO, TIO, TDF, TPF, TQF, SPT };
    static const char *const tags[ChannelCount] = { "RIO", "TPF", "TQF", "TIO", "TDF", "SPT" };
    QByteArray record;
    for (int c : order)
        record += "#" + QByteArray::number(m_blockCount[c]) + " blocks have been written into the " + tags[c]
            + " file\n";
    for (int c : order) {
        if (m_blockCount[c] > 0)
            record += QByteArray(tags[c]) + ' ' + m_settings.resultFileName[c];
    }
    // Half a record is taken back out: the next record starts where it began.
    const qsizetype done = FileWriter::writeAll(status, record.constData(), record.size(), &error);
    if (done < record.size()) {
        FileWriter::takeBack(status, done);
        ++m_statusRecordsLost;
    }
    NativeFile::close(status);
    if (done < record.size())
        statusFailed(error);
    else
        m_statusFailureTold = false;
}

void TraceSplitter::tickReceived()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_noLineSinceTick && !m_activitySeen)
        return;
    m_noLineSinceTick = true;
    for (int c = 0; c < RowCount; ++c) {
        emit barLevel(c, int(qMin<qint64>(m_activityCount[c], BarSteps)));
        if (m_activityCount[c] != 0)
            m_activitySeen = true;
        m_activityCount[c] = 0;
    }
    if (m_exitCountdown > 0)
        --m_exitCountdown;
    else if (m_exitCountdown == 0)
        emit oneShotFinished();
}
