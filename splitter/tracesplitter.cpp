#include "tracesplitter.h"

#include "bytescan.h"
#include "nativefile.h"
#include "prefixtable.h"
#include "timestamp.h"

#include <QTimer>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {
constexpr int TickInterval = 120; // ms
constexpr int CountdownTicks = 6;
constexpr int BarSteps = 32;

bool startsWith2(const char *line, qsizetype length, char a, char b)
{
    return length >= 2 && line[0] == a && line[1] == b;
}
}

TraceSplitter::TraceSplitter(const RunSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_writer(std::make_unique<FileWriter>())
{
    for (int c = 0; c < ChannelCount; ++c) {
        m_files[c].setPath(m_settings.resultFileName[c]);
        m_files[c].setWriter(m_writer.get());
        // A line whose own file was not named goes to the file of lines to
        // split, when that was.
        const bool toSpt = m_settings.resultFileGiven[SPT] && c != SPT && !m_settings.resultFileGiven[c];
        m_plainDestination[c] = toSpt ? SPT : c;
    }
    // The codes whose lines are replaced by a dated line, by destination.
    for (unsigned &code : m_datedCode)
        code = ~0u;
    m_datedCode[TIO] = PrefixTableData::code('D', 'T');
    m_datedCode[TQF] = PrefixTableData::code('Q', 'D');
    m_datedCode[TPF] = PrefixTableData::code('P', 'T');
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
    closeAll();
}

bool TraceSplitter::isSpooling(quint64 client) const
{
    const auto it = m_clients.find(client);
    return it != m_clients.end() && it->second.spool;
}

// The file a line goes to: its own channel's, or the file of lines to split
// when that was named and the line's own was not (or a RIO line is no
// testing result).
Q_ALWAYS_INLINE int TraceSplitter::destination(const char *line, qsizetype length) const
{
    const int c = lineChannel(line, length);
    if (c == RIO && m_settings.resultFileGiven[SPT])
        return m_settings.resultFileGiven[RIO] && isValidRioLine(line, length) ? RIO : SPT;
    return m_plainDestination[c];
}

// What comes before a line's first byte is written: the removal of a stale
// file, the first rejected line. False when the line is not to be written
// (tdpEnd: the line is the lone "tdp end").
Q_ALWAYS_INLINE bool TraceSplitter::beginLine(int d, bool tdpEnd)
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
            emit lineRejected();
            return !tdpEnd;
        }
        return true;
    default:
        return true;
    }
}

// What a split line does to the rows, whatever became of its bytes.
Q_ALWAYS_INLINE void TraceSplitter::lineEffects(int c)
{
    if (c < RowCount && c != m_lastLineChannel) {
        ++m_activityCount[c];
        if (!m_rowActive[c]) {
            m_rowActive[c] = true;
            emit rowActive(c);
        }
    }
    m_lastLineChannel = c;
    m_noLineSinceTick = false;
}

Q_ALWAYS_INLINE void TraceSplitter::splitLine(quint64 client, const char *line, qsizetype length)
{
    const int c = lineChannel(line, length);
    const int d = destination(line, length);
    if (beginLine(d, length == 8 && std::memcmp(line, "tdp end\n", 8) == 0)) {
        if (d == TIO && startsWith2(line, length, 'D', 'T')) {
            const QByteArray dated = "DT \"" + traceTimestamp() + "\"\n";
            appendLine(client, dated.constData(), dated.size(), TIO);
        } else if (d == TQF && startsWith2(line, length, 'Q', 'D')) {
            const QByteArray dated = "QD \"" + traceTimestamp() + "\"\n";
            appendLine(client, dated.constData(), dated.size(), TQF);
        } else if (d == TPF && startsWith2(line, length, 'P', 'T')) {
            QByteArray dated;
            if (length == 3 && line[2] == '\n')
                dated = "PT \"\" \"" + traceTimestamp() + "\"\n";
            else
                dated = QByteArray(line, length - 1) + " \"" + traceTimestamp() + "\"\n";
            appendLine(client, dated.constData(), dated.size(), TPF);
        } else if (appendLine(client, line, length, d)) {
            // A RIO line's own bytes decide whether it goes to the file of
            // lines to split, when that is named.
            m_runReady[c] = !(c == RIO && m_settings.resultFileGiven[SPT]);
        }
    }
    lineEffects(c);
}

// The rules keep one result file open: it stays open while lines go to it
// and is (re)opened when a line goes elsewhere or after a block ended.
Q_ALWAYS_INLINE bool TraceSplitter::openLogically(int channel)
{
    if (!m_fileOpen || m_lastLineChannel == NoChannel || channel != m_openFileChannel) {
        m_fileOpen = false;
        m_openFileChannel = channel;
        if (!m_files[channel].open(m_generation)) {
            collect(channel, 0); // says why, once per connection
            return false;
        }
        m_fileOpen = true;
    }
    return true;
}

Q_ALWAYS_INLINE void TraceSplitter::noteWriter(quint64 client, int channel)
{
    if (m_lastWriter[channel] != client) {
        m_writers[channel].insert(client);
        m_lastWriter[channel] = client;
    }
}

Q_ALWAYS_INLINE bool TraceSplitter::appendLine(quint64 client, const char *text, qsizetype length, int channel)
{
    if (!openLogically(channel))
        return false;
    m_files[channel].append(text, length);
    noteWriter(client, channel);
    return true;
}

// The common stream: line after line, each whole in the read, one or many
// per block. Once splitLine has written a line of a channel as it came, the
// channel's next lines in this frame are routed here without its checks,
// each of which gives the same answer for them:
// - the destination depends on the channel alone (m_plainDestination),
//   except for a RIO line when a file of lines to split is named, which
//   never comes here, and a date line, which goes back to splitLine;
// - the stale file was removed and the first rejected line told before the
//   first line;
// - the file is logically open, or reopened with the answer already known
//   for this read (ResultFile::open), which was yes;
// - this client is already noted as a writer of the file;
// - the row is active; a new block (the last line channel cleared by a
//   closing delimiter) counts the row once more, as in lineEffects.
// Anything else (a channel not ready, a line not whole in the read, a block
// ending without its line) goes back to frame.
const char *TraceSplitter::routeRun(Client &cl, const char *p, const char *const end)
{
    // Everything the loop reads is in locals, which its stores into the
    // queues cannot touch (the compiler would reload members after each),
    // and the usual line takes no branch it could mispredict: a short line
    // is queued as a fixed 64-byte copy, of which the queue keeps its length.
    const char delimiter = static_cast<char>(m_settings.delimiter);
    bool ready[ChannelCount];
    int destinationOf[ChannelCount];
    unsigned datedCode[ChannelCount];
    ResultFile::QueueView queue[ChannelCount];
    for (int c = 0; c < ChannelCount; ++c) {
        ready[c] = m_runReady[c];
        destinationOf[c] = m_plainDestination[c];
        datedCode[c] = m_datedCode[c];
        queue[c] = m_files[c].queueView();
    }
    int activity[ChannelCount] = {};
    int lastChannel = m_lastLineChannel;
    int lastDestination = NoChannel;
    SpecialByteScanner scan(end, delimiter);
    while (true) {
        const char *const stop = scan.next(p);
        if (stop == end || *stop == delimiter)
            break;
        const qsizetype length = stop + 1 - p;
        const int c = lineChannel(p, length);
        const int d = destinationOf[c];
        if (!ready[c] || (length >= 2 && PrefixTableData::code(p[0], p[1]) == datedCode[d]))
            break;
        ResultFile::QueueView &q = queue[d];
        if (length <= 64 && end - p >= 64 && q.size + 64 <= q.capacity) {
            std::memcpy(q.base + q.size, p, 64);
            q.size += length;
            ++q.addedLines;
        } else {
            m_files[d].commit(q);
            m_files[d].append(p, length);
            q = m_files[d].queueView();
        }
        activity[c] += c != lastChannel;
        lastChannel = c;
        lastDestination = d;
        p = stop + 1;
        if (p < end && *p == delimiter) {
            lastChannel = NoChannel;
            ++p;
            if (p < end && *p == delimiter) {
                ++p;
            } else {
                cl.inBlock = false;
                break;
            }
        }
    }
    for (int c = 0; c < ChannelCount; ++c)
        m_files[c].commit(queue[c]);
    if (lastDestination != NoChannel) {
        m_noLineSinceTick = false;
        m_fileOpen = true;
        m_openFileChannel = lastDestination;
        for (int c = 0; c < RowCount; ++c)
            m_activityCount[c] += activity[c];
    }
    m_lastLineChannel = lastChannel;
    return p;
}

// Frames bytes of one client. A line cut by the end of the read stays in
// cl.currentLine, for keepUnfinished to keep.
void TraceSplitter::frame(quint64 client, Client &cl, const char *p, const char *const end)
{
    for (bool &ready : m_runReady)
        ready = false;
    const char delimiter = static_cast<char>(m_settings.delimiter);
    // A block that ends right after its line, and the next block that opens
    // at once, are the common framing: take both delimiters here.
    auto closeAndReopen = [&] {
        if (p < end && *p == delimiter) {
            cl.inBlock = false;
            m_lastLineChannel = NoChannel;
            ++p;
            if (p < end && *p == delimiter) {
                cl.inBlock = true;
                ++p;
            }
        }
    };
    auto endBlock = [&](const char *stop) {
        cl.inBlock = false;
        m_lastLineChannel = NoChannel;
        p = stop + 1;
    };

    while (p < end) {
        if (!cl.inBlock) {
            const char *open = *p == delimiter
                ? p
                : static_cast<const char *>(std::memchr(p, delimiter, size_t(end - p)));
            if (!open)
                break;
            cl.inBlock = true;
            p = open + 1;
            continue;
        }
        // The delimiter test comes first, so a line-feed delimiter only
        // toggles the block state and completes no line.
        const char *stop = findEither(p, end, delimiter, '\n');

        if (Q_UNLIKELY(cl.dropping || cl.swallowing)) {
            // A line whose bytes are not kept: a long date line, whose own
            // bytes are replaced by the date, or a line that could not be
            // spooled.
            if (stop == end)
                break;
            if (*stop == delimiter) {
                endBlock(stop);
                continue;
            }
            if (cl.dropping) {
                cl.dropping = false;
                lineEffects(cl.droppingChannel);
            } else {
                cl.currentLine.append('\n');
                splitLine(client, cl.currentLine.constData(), cl.currentLine.size());
                cl.swallowing = false;
                cl.currentLine.clear();
            }
            p = stop + 1;
            closeAndReopen();
            continue;
        }

        if (stop == end || *stop == delimiter) {
            // The line goes on in a later read or block.
            cl.currentLine.append(p, stop - p);
            if (stop == end)
                break;
            endBlock(stop);
            continue;
        }

        const qsizetype length = stop + 1 - p;
        if (Q_UNLIKELY(cl.spool != nullptr)) {
            finishSpooled(client, cl, p, length);
        } else if (cl.currentLine.isEmpty()) {
            // A line that lies whole in the read is routed from it, uncopied.
            splitLine(client, p, length);
            if (m_runReady[lineChannel(p, length)]) {
                p = stop + 1;
                closeAndReopen();
                if (cl.inBlock)
                    p = routeRun(cl, p, end);
                continue;
            }
        } else {
            cl.currentLine.append(p, length);
            splitLine(client, cl.currentLine.constData(), cl.currentLine.size());
            if (cl.currentLine.capacity() > 2 * m_lineHoldLimit)
                cl.currentLine = QByteArray();
            else
                cl.currentLine.clear();
        }
        p = stop + 1;
        closeAndReopen();
    }
}

// After a read: an unfinished line longer than the hold limit goes to (or
// on in) its client's spool, with one write for all its bytes of the read,
// however many blocks brought them. Its first bytes name its file, so the
// spool is made beside that file.
void TraceSplitter::keepUnfinished(Client &cl)
{
    if (cl.dropping || cl.swallowing)
        return;
    if (!cl.spool) {
        if (cl.currentLine.size() <= m_lineHoldLimit) {
            // A line cut by many reads must not keep a buffer grown for a burst.
            if (cl.currentLine.capacity() > 2 * m_lineHoldLimit)
                cl.currentLine.squeeze();
            return;
        }
        const char *line = cl.currentLine.constData();
        const qsizetype length = cl.currentLine.size();
        const int c = lineChannel(line, length);
        const int d = destination(line, length);
        if ((d == TIO && startsWith2(line, length, 'D', 'T')) || (d == TQF && startsWith2(line, length, 'Q', 'D'))) {
            // Only the code survives into the file, when the line ends.
            cl.currentLine.truncate(2);
            cl.currentLine.squeeze();
            cl.swallowing = true;
            return;
        }
        cl.spoolChannel = c;
        cl.spoolDestination = d;
        cl.spoolStamped = d == TPF && startsWith2(line, length, 'P', 'T');
        auto spool = std::make_unique<LineSpool>();
        int error = 0;
        if (!spool->open(m_files[d].path(), &error)) {
            dropSpooled(cl, "it cannot be spooled", error);
            return;
        }
        cl.spool = std::move(spool);
    }
    if (cl.currentLine.isEmpty())
        return;
    int error = 0;
    if (!cl.spool->append(cl.currentLine.constData(), cl.currentLine.size(), &error)) {
        dropSpooled(cl, "it cannot be spooled", error);
        return;
    }
    cl.currentLine = QByteArray();
}

// The line feed of a spooled line: the line is routed as any line completing
// now, and reaches its file whole, in one step, or not at all.
void TraceSplitter::finishSpooled(quint64 client, Client &cl, const char *last, qsizetype length)
{
    cl.currentLine.append(last, length);
    if (cl.spoolStamped) {
        cl.currentLine.chop(1);
        cl.currentLine += " \"" + traceTimestamp() + "\"\n";
    }
    const int c = cl.spoolChannel;
    const int d = cl.spoolDestination;
    int error = 0;
    if (!cl.spool->append(cl.currentLine.constData(), cl.currentLine.size(), &error)) {
        dropSpooled(cl, "it cannot be spooled", error);
        cl.dropping = false;
        lineEffects(c);
        return;
    }
    cl.currentLine = QByteArray();
    const std::unique_ptr<LineSpool> spool = std::move(cl.spool);
    cl.spoolChannel = cl.spoolDestination = NoChannel;
    cl.spoolStamped = false;
    // A line this long is never the lone "tdp end" line, so it is written.
    if (beginLine(d, false) && openLogically(d)) {
        collect(d, m_files[d].appendSpooled(*spool));
        noteWriter(client, d);
    }
    lineEffects(c);
}

// The spooled line is lost: said once, and nothing of it is anywhere. The
// rest of it, up to its line feed, is dropped as it comes.
void TraceSplitter::dropSpooled(Client &cl, const char *why, int error)
{
    const QByteArray &path = m_files[cl.spoolDestination].path();
    if (error)
        std::fprintf(stderr, "duzodi: a long line for result file '%s' is dropped: %s: %s\n", path.constData(), why,
                     NativeFile::errorText(error).constData());
    else
        std::fprintf(stderr, "duzodi: a long line for result file '%s' is dropped: %s\n", path.constData(), why);
    std::fflush(stderr);
    cl.spool.reset();
    cl.currentLine = QByteArray();
    cl.dropping = true;
    cl.droppingChannel = cl.spoolChannel;
    cl.spoolChannel = cl.spoolDestination = NoChannel;
    cl.spoolStamped = false;
}

void TraceSplitter::traceBlock(quint64 client, const char *data, int count)
{
    ++m_generation;
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        it = m_clients.emplace(client, Client()).first;
    if (count > 0) {
        frame(client, it->second, data, data + count);
        keepUnfinished(it->second);
    }
    // Every completed line of this read is in its file before the next read.
    flushAll();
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
            std::fprintf(stderr, "duzodi: cannot write result file '%s': %s\n",
                         m_files[channel].path().constData(), NativeFile::errorText(error).constData());
            std::fflush(stderr);
        }
    }
}

void TraceSplitter::waitForWrites()
{
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].finishWrites());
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
    emit connectedLook();
    m_clients[client] = Client();
    m_noLineRejected = true;
    m_removeRioPending = true;
    m_removeTdfPending = true;
    for (bool &told : m_failureTold)
        told = false;
    // Started afresh by every newcomer, a stream of connections would keep
    // the tick from ever firing.
    if (!m_tickTimer->isActive())
        m_tickTimer->start();
}

void TraceSplitter::endConnect(quint64 client)
{
    // A client's half line ends with its connection: glued to the next
    // bytes of another client it would corrupt that client's line.
    if (auto it = m_clients.find(client); it != m_clients.end()) {
        if (it->second.spool)
            dropSpooled(it->second, "its connection ended before its line feed", 0);
        m_clients.erase(it);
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
    if (m_clients.empty()) {
        emit readyLook();
        if (!m_settings.oneShot) {
            m_tickTimer->stop();
            for (bool &active : m_rowActive)
                active = false;
            emit rowsReset();
        }
    }
}

void TraceSplitter::writeStatusRecord()
{
    // The record counts every line of the connection, so it waits for all of
    // them to be in their files.
    waitForWrites();
    int error = 0;
    const NativeFile::Handle status = NativeFile::openAppend(m_settings.statusFileName, &error);
    if (status == NativeFile::InvalidHandle)
        return;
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
    for (qsizetype done = 0; done < record.size();) {
        const qint64 n = NativeFile::write(status, record.constData() + done, record.size() - done, &error);
        if (n <= 0)
            break;
        done += n;
    }
    NativeFile::close(status);
}

void TraceSplitter::tickReceived()
{
    if (m_noLineSinceTick && !m_activitySeen)
        return;
    m_noLineSinceTick = true;
    for (int c = 0; c < RowCount; ++c) {
        emit barLevel(c, qMin(m_activityCount[c], BarSteps));
        if (m_activityCount[c] != 0)
            m_activitySeen = true;
        m_activityCount[c] = 0;
    }
    if (m_exitCountdown > 0)
        --m_exitCountdown;
    else if (m_exitCountdown == 0)
        emit oneShotFinished();
}
