#include "tracesplitter.h"

#include "bytescan.h"
#include "nativefile.h"
#include "prefixtable.h"
#include "timestamp.h"

#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <cstring>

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
    : QObject(parent), m_settings(settings)
{
    for (int c = 0; c < ChannelCount; ++c)
        m_files[c].setPath(m_settings.resultFileName[c]);
    m_tickTimer = new QTimer(this);
    m_tickTimer->setObjectName(QStringLiteral("s-tick"));
    m_tickTimer->setInterval(TickInterval);
    connect(m_tickTimer, &QTimer::timeout, this, &TraceSplitter::tickReceived);
}

TraceSplitter::~TraceSplitter()
{
    closeAll();
}

quint64 TraceSplitter::senderClient() const
{
    const QObject *source = sender();
    return source ? source->property("client").toULongLong() : 0;
}

Q_ALWAYS_INLINE void TraceSplitter::splitLine(const char *line, qsizetype length)
{
    const int c = lineChannel(line, length);
    const bool fallback = m_settings.resultFileGiven[SPT];
    int d = c;
    if (fallback) {
        if (c == RIO)
            d = m_settings.resultFileGiven[RIO] && isValidRioLine(line, length) ? RIO : SPT;
        else if (c != SPT && !m_settings.resultFileGiven[c])
            d = SPT;
    }

    switch (d) {
    case RIO:
        if (m_removeRioPending) {
            removeStale(RIO);
            m_removeRioPending = false;
        }
        appendLine(line, length, RIO);
        break;
    case TDF:
        if (m_removeTdfPending) {
            removeStale(TDF);
            m_removeTdfPending = false;
        }
        appendLine(line, length, TDF);
        break;
    case TIO:
        if (startsWith2(line, length, 'D', 'T')) {
            const QByteArray dated = "DT \"" + traceTimestamp() + "\"\n";
            appendLine(dated.constData(), dated.size(), TIO);
        } else {
            appendLine(line, length, TIO);
        }
        break;
    case TQF:
        if (startsWith2(line, length, 'Q', 'D')) {
            const QByteArray dated = "QD \"" + traceTimestamp() + "\"\n";
            appendLine(dated.constData(), dated.size(), TQF);
        } else {
            appendLine(line, length, TQF);
        }
        break;
    case TPF:
        if (startsWith2(line, length, 'P', 'T')) {
            QByteArray dated;
            if (length == 3 && line[2] == '\n')
                dated = "PT \"\" \"" + traceTimestamp() + "\"\n";
            else
                dated = QByteArray(line, length - 1) + " \"" + traceTimestamp() + "\"\n";
            appendLine(dated.constData(), dated.size(), TPF);
        } else {
            appendLine(line, length, TPF);
        }
        break;
    case SPT:
        if (m_noLineRejected) {
            removeStale(SPT);
            m_noLineRejected = false;
            emit lineRejected();
            if (!(length == 8 && std::memcmp(line, "tdp end\n", 8) == 0))
                appendLine(line, length, SPT);
        } else {
            appendLine(line, length, SPT);
        }
        break;
    }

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

Q_ALWAYS_INLINE void TraceSplitter::appendLine(const char *text, qsizetype length, int channel)
{
    if (!m_fileOpen || m_lastLineChannel == NoChannel || channel != m_openFileChannel) {
        m_fileOpen = false;
        m_openFileChannel = channel;
        if (!m_files[channel].open(m_generation)) {
            collect(channel, 0); // says why, once per connection
            return;
        }
        m_fileOpen = true;
    }
    m_files[channel].append(text, length);
    if (m_client && m_lastWriter[channel] != m_client) {
        m_writers[channel].insert(m_client);
        m_lastWriter[channel] = m_client;
    }
}

void TraceSplitter::traceBlock(const char *data, int count)
{
    ++m_generation;
    m_client = senderClient();
    Framing &framing = m_framing[m_client];
    bool &inBlock = framing.inBlock;
    QByteArray &currentLine = framing.currentLine;
    const char delimiter = static_cast<char>(m_settings.delimiter);
    const char *p = data;
    const char *const end = data + (count > 0 ? count : 0);
    while (p < end) {
        if (!inBlock) {
            const char *open = *p == delimiter
                ? p
                : static_cast<const char *>(std::memchr(p, delimiter, size_t(end - p)));
            if (!open)
                break;
            inBlock = true;
            p = open + 1;
            continue;
        }
        // The delimiter test comes first, so a line-feed delimiter only
        // toggles the block state and completes no line.
        const char *stop = findEither(p, end, delimiter, '\n');
        if (stop == end) {
            currentLine.append(p, end - p);
            break;
        }
        if (*stop == delimiter) {
            if (stop != p)
                currentLine.append(p, stop - p);
            inBlock = false;
            m_lastLineChannel = NoChannel;
            p = stop + 1;
            continue;
        }
        const qsizetype length = stop + 1 - p;
        if (currentLine.isEmpty()) {
            splitLine(p, length);
        } else {
            currentLine.append(p, length);
            splitLine(currentLine.constData(), currentLine.size());
            if (currentLine.capacity() > 1024 * 1024)
                currentLine = QByteArray();
            else
                currentLine.clear();
        }
        p = stop + 1;
        // A block that ends right after its line, and the next block that
        // opens at once, are the common framing: take both delimiters here.
        if (p < end && *p == delimiter) {
            inBlock = false;
            m_lastLineChannel = NoChannel;
            ++p;
            if (p < end && *p == delimiter) {
                inBlock = true;
                ++p;
            }
        }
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

void TraceSplitter::collect(int channel, int lines)
{
    m_blockCount[channel] += lines;
    if (const int error = m_files[channel].takeError()) {
        if (!m_failureTold[channel]) {
            m_failureTold[channel] = true;
            std::fprintf(stderr, "duzodi: cannot write result file '%s': %s\n",
                         m_files[channel].path().constData(), std::strerror(error));
            std::fflush(stderr);
        }
    }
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

void TraceSplitter::newConnect()
{
    emit connectedLook();
    m_framing.insert(senderClient(), Framing());
    m_noLineRejected = true;
    m_removeRioPending = true;
    m_removeTdfPending = true;
    for (bool &told : m_failureTold)
        told = false;
    m_tickTimer->start();
}

void TraceSplitter::endConnect()
{
    // A client's half line ends with its connection: glued to the next
    // bytes of another client it would corrupt that client's line.
    const quint64 client = senderClient();
    m_framing.remove(client);
    for (int c = 0; c < ChannelCount; ++c) {
        m_writers[c].remove(client);
        if (m_lastWriter[c] == client)
            m_lastWriter[c] = 0;
    }
    m_lastLineChannel = NoChannel;
    closeAll();
    if (m_settings.statusWanted)
        writeStatusRecord();
    emit readyLook();
    if (m_settings.oneShot) {
        m_exitCountdown = CountdownTicks;
        return;
    }
    m_tickTimer->stop();
    for (bool &active : m_rowActive)
        active = false;
    emit rowsReset();
}

void TraceSplitter::writeStatusRecord()
{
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
