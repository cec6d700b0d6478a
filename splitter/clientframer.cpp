#include "clientframer.h"

#include "bytescan.h"
#include "diagnostics.h"
#include "nativefile.h"
#include "prefixtable.h"
#include "runtexts.h"
#include "timestamp.h"

#include <cstring>

namespace {
bool startsWith2(const char *line, qsizetype length, char a, char b)
{
    return length >= 2 && line[0] == a && line[1] == b;
}

// A file's lines of a read take chunks sized to what is left of the read,
// up to this: a lone line takes a small one, a large read a few large ones.
constexpr qsizetype LargestHint = 128 * 1024;
// The fast route copies a short line as a fixed 64 bytes.
constexpr qsizetype FixedCopy = 64;

qsizetype chunkHint(qsizetype left)
{
    return qBound<qsizetype>(FixedCopy, left + FixedCopy, LargestHint);
}
}

ClientFramer::ClientFramer(const RunSettings &settings, qsizetype lineHoldLimit, Kind kind)
    : m_settings(settings), m_lineHoldLimit(lineHoldLimit), m_kind(kind)
{
    for (int c = 0; c < ChannelCount; ++c) {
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
    // A piece starts inside a block, with nothing unfinished.
    m_inBlock = kind == Kind::Piece;
}

// The file a line goes to: its own channel's, or the file of lines to split
// when that was named and the line's own was not (or a RIO line is no
// testing result).
Q_ALWAYS_INLINE int ClientFramer::destination(const char *line, qsizetype length) const
{
    const int c = lineChannel(line, length);
    if (c == RIO && m_settings.resultFileGiven[SPT])
        return m_settings.resultFileGiven[RIO] && isValidRioLine(line, length) ? RIO : SPT;
    return m_plainDestination[c];
}

// The batch of a file, noting what its first line of the read needs.
Q_ALWAYS_INLINE LineBatch &ClientFramer::first(int d, bool tdpEnd, FramedRead &out)
{
    LineBatch &b = out.batch[d];
    if (!b.any) {
        b.any = true;
        b.tdpEndFirst = tdpEnd;
        b.reopen = m_somethingBefore;
        out.order[out.files++] = d;
    }
    out.lastDestination = d;
    return b;
}

// What a completed line does to the rows, whatever becomes of its bytes.
Q_ALWAYS_INLINE void ClientFramer::effects(int c, FramedRead &out)
{
    if (!m_somethingBefore)
        out.firstChannel = c;
    if (c != m_last) {
        ++out.activity[c];
        if (c < RowCount) {
            bool seen = false;
            for (int k = 0; k < out.rowCount; ++k)
                seen = seen || out.rows[k] == c;
            if (!seen)
                out.rows[out.rowCount++] = c;
        }
    }
    m_last = c;
    m_somethingBefore = true;
    out.lastChannel = c;
    out.anyLine = true;
}

void ClientFramer::dated(LineBatch &b, const char *prefix, qsizetype length, FramedRead &out)
{
    const qsizetype whole = length + 2 + FramedRead::DateLength + 2;
    char *at = b.room(out.pool, out.flow, whole, chunkHint(m_left));
    std::memcpy(at, prefix, size_t(length));
    std::memcpy(at + length, " \"", 2);
    std::memset(at + length + 2, ' ', size_t(FramedRead::DateLength));
    std::memcpy(at + length + 2 + FramedRead::DateLength, "\"\n", 2);
    b.commit(whole);
    b.dates.push_back(at + length + 2);
}

// A completed line whose bytes lie in one piece.
void ClientFramer::line(const char *line, qsizetype length, FramedRead &out)
{
    const int c = lineChannel(line, length);
    const int d = destination(line, length);
    LineBatch &b = first(d, length == 8 && std::memcmp(line, "tdp end\n", 8) == 0, out);
    if (d == TIO && startsWith2(line, length, 'D', 'T')) {
        dated(b, "DT", 2, out);
    } else if (d == TQF && startsWith2(line, length, 'Q', 'D')) {
        dated(b, "QD", 2, out);
    } else if (d == TPF && startsWith2(line, length, 'P', 'T')) {
        if (length == 3 && line[2] == '\n')
            dated(b, "PT \"\"", 5, out);
        else
            dated(b, line, length - 1, out);
    } else {
        b.append(out.pool, out.flow, line, length, chunkHint(m_left));
        // A RIO line's own bytes decide whether it goes to the file of
        // lines to split, when that is named.
        out.routed[c] = !(c == RIO && m_settings.resultFileGiven[SPT]);
    }
    ++b.lines;
    effects(c, out);
}

// The common stream: line after line, each whole in the read. Once line()
// has taken a line of a channel as it came, the channel's next lines in the
// read are routed here without its checks, each of which gives the same
// answer for them: the destination is the channel's own file or the file of
// lines to split (a RIO line when that is named never comes here, as its
// bytes decide), the file's first-line notes are taken, the row is noted; a
// date line goes back for its rewrite. Anything else (a line not whole in
// the read, a block ending without its line) goes back to frame.
const char *ClientFramer::run(const char *p, const char *const end, FramedRead &out)
{
    // Everything the loop reads is in locals, which its stores into the
    // chunks cannot touch (the compiler would reload members after each),
    // and the usual line takes no branch it could mispredict: a short line
    // is added as a fixed 64-byte copy, of which the chunk keeps its length.
    const char delimiter = static_cast<char>(m_settings.delimiter);
    bool ready[ChannelCount];
    int destinationOf[ChannelCount];
    unsigned datedCode[ChannelCount];
    Chunk *chunk[ChannelCount];
    qsizetype size[ChannelCount];
    qsizetype capacity[ChannelCount];
    char *base[ChannelCount];
    qsizetype bytesBefore[ChannelCount];
    qint64 added[ChannelCount] = {};
    for (int c = 0; c < ChannelCount; ++c) {
        destinationOf[c] = m_plainDestination[c];
        ready[c] = out.routed[c];
        datedCode[c] = m_datedCode[c];
        chunk[c] = out.batch[c].last;
        size[c] = chunk[c] ? chunk[c]->size : 0;
        capacity[c] = chunk[c] ? chunk[c]->capacity : 0;
        base[c] = chunk[c] ? chunk[c]->data : nullptr;
        bytesBefore[c] = size[c];
    }
    int activity[ChannelCount] = {};
    int last = m_last;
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
        if (length <= FixedCopy && end - p >= FixedCopy && size[d] + FixedCopy <= capacity[d]) {
            std::memcpy(base[d] + size[d], p, FixedCopy);
            size[d] += length;
        } else {
            // Into the chunk as far as it goes, the rest into new ones.
            LineBatch &b = out.batch[d];
            if (chunk[d]) {
                chunk[d]->size = size[d];
                b.bytes += size[d] - bytesBefore[d];
            }
            b.append(out.pool, out.flow, p, length, chunkHint(end - p));
            chunk[d] = b.last;
            size[d] = chunk[d]->size;
            capacity[d] = chunk[d]->capacity;
            base[d] = chunk[d]->data;
            bytesBefore[d] = size[d];
        }
        ++added[d];
        activity[c] += c != last;
        last = c;
        lastDestination = d;
        p = stop + 1;
        if (p < end && *p == delimiter) {
            last = NoChannel;
            ++p;
            if (p < end && *p == delimiter) {
                ++p;
            } else {
                m_inBlock = false;
                break;
            }
        }
    }
    for (int c = 0; c < ChannelCount; ++c) {
        if (chunk[c]) {
            chunk[c]->size = size[c];
            out.batch[c].bytes += size[c] - bytesBefore[c];
        }
        out.batch[c].lines += added[c];
        out.activity[c] += activity[c];
    }
    if (lastDestination != NoChannel) {
        out.lastDestination = lastDestination;
        out.anyLine = true;
    }
    m_last = last;
    out.lastChannel = last;
    return p;
}

void ClientFramer::frame(const char *p, const char *const end, FramedRead &out)
{
    out.clear();
    m_somethingBefore = false;
    m_last = NoChannel;
    const char delimiter = static_cast<char>(m_settings.delimiter);
    qint64 outside = 0;
    auto blockEnd = [&] {
        m_inBlock = false;
        m_last = NoChannel;
        m_somethingBefore = true;
        out.lastChannel = NoChannel;
    };
    // A block that ends right after its line, and the next block that opens
    // at once, are the common framing: take both delimiters here.
    auto closeAndReopen = [&] {
        if (p < end && *p == delimiter) {
            blockEnd();
            ++p;
            if (p < end && *p == delimiter) {
                m_inBlock = true;
                ++p;
            }
        }
    };

    while (p < end) {
        m_left = end - p;
        if (!m_inBlock) {
            const char *open = *p == delimiter
                ? p
                : static_cast<const char *>(std::memchr(p, delimiter, size_t(end - p)));
            outside += (open ? open : end) - p;
            if (!open)
                break;
            m_inBlock = true;
            p = open + 1;
            continue;
        }
        // The delimiter test comes first, so a line-feed delimiter only
        // toggles the block state and completes no line.
        const char *stop = findEither(p, end, delimiter, '\n');

        if (Q_UNLIKELY(m_dropping || m_swallowing)) {
            // A line whose bytes are not kept: a long date line, whose own
            // bytes are replaced by the date, or a line that could not be
            // spooled.
            if (stop == end)
                break;
            if (*stop == delimiter) {
                blockEnd();
                p = stop + 1;
                continue;
            }
            if (m_dropping) {
                m_dropping = false;
                if (m_droppingDestination != NoChannel)
                    ++out.dropped[m_droppingDestination];
                effects(m_droppingChannel, out);
            } else {
                m_currentLine.append('\n');
                line(m_currentLine.constData(), m_currentLine.size(), out);
                m_swallowing = false;
                m_currentLine.clear();
            }
            p = stop + 1;
            closeAndReopen();
            continue;
        }

        if (stop == end || *stop == delimiter) {
            // The line goes on in a later read or block.
            m_currentLine.append(p, stop - p);
            if (stop == end)
                break;
            blockEnd();
            p = stop + 1;
            continue;
        }

        const qsizetype length = stop + 1 - p;
        if (Q_UNLIKELY(m_spool != nullptr)) {
            finishSpooled(p, length, out);
        } else if (m_currentLine.isEmpty()) {
            // A line that lies whole in the read is routed from it.
            line(p, length, out);
            p = stop + 1;
            closeAndReopen();
            if (m_inBlock)
                p = run(p, end, out);
            continue;
        } else {
            m_currentLine.append(p, length);
            line(m_currentLine.constData(), m_currentLine.size(), out);
            if (m_currentLine.capacity() > 2 * m_lineHoldLimit)
                m_currentLine = QByteArray();
            else
                m_currentLine.clear();
        }
        p = stop + 1;
        closeAndReopen();
    }
    out.outsideBytes = outside;
    if (m_kind == Kind::Connection) {
        m_outsideBytes.fetch_add(outside, std::memory_order_relaxed);
        keepUnfinished();
    }
}

// After a read: an unfinished line longer than the hold limit goes to (or
// on in) this client's spool, with one write for all its bytes of the read,
// however many blocks brought them. Its first bytes name its file, so the
// spool is made beside that file.
void ClientFramer::keepUnfinished()
{
    if (m_dropping || m_swallowing)
        return;
    if (!m_spool) {
        if (m_currentLine.size() <= m_lineHoldLimit) {
            // A line cut by many reads must not keep a buffer grown for a burst.
            if (m_currentLine.capacity() > 2 * m_lineHoldLimit)
                m_currentLine.squeeze();
            return;
        }
        const char *line = m_currentLine.constData();
        const qsizetype length = m_currentLine.size();
        const int c = lineChannel(line, length);
        const int d = destination(line, length);
        if ((d == TIO && startsWith2(line, length, 'D', 'T')) || (d == TQF && startsWith2(line, length, 'Q', 'D'))) {
            // Only the code survives into the file, when the line ends.
            m_currentLine.truncate(2);
            m_currentLine.squeeze();
            m_swallowing = true;
            return;
        }
        m_spoolChannel = c;
        m_spoolDestination = d;
        m_spoolStamped = d == TPF && startsWith2(line, length, 'P', 'T');
        auto spool = std::make_unique<LineSpool>();
        int error = 0;
        if (!spool->open(m_settings.resultFileName[d], &error)) {
            dropSpooled(RunTexts::longLineNotSpooled, error);
            return;
        }
        m_spool = std::move(spool);
        m_spooling.store(true, std::memory_order_relaxed);
    }
    if (m_currentLine.isEmpty())
        return;
    int error = 0;
    if (!m_spool->append(m_currentLine.constData(), m_currentLine.size(), &error)) {
        dropSpooled(RunTexts::longLineNotSpooled, error);
        return;
    }
    m_currentLine = QByteArray();
}

// The line feed of a spooled line: the line goes to its file as any line
// completing now, whole, in one step, or not at all.
void ClientFramer::finishSpooled(const char *last, qsizetype length, FramedRead &out)
{
    m_currentLine.append(last, length);
    if (m_spoolStamped) {
        m_currentLine.chop(1);
        m_currentLine += " \"" + traceTimestamp() + "\"\n";
    }
    const int c = m_spoolChannel;
    const int d = m_spoolDestination;
    int error = 0;
    if (!m_spool->append(m_currentLine.constData(), m_currentLine.size(), &error)) {
        dropSpooled(RunTexts::longLineNotSpooled, error);
        m_dropping = false;
        ++out.dropped[d];
        effects(c, out);
        return;
    }
    m_currentLine = QByteArray();
    // A line this long is never the lone "tdp end" line.
    LineBatch &b = first(d, false, out);
    b.spooled.push_back({ b.bytes, b.lines - qint64(b.spooled.size()), std::move(m_spool) });
    ++b.lines;
    m_spooling.store(false, std::memory_order_relaxed);
    m_spoolChannel = m_spoolDestination = NoChannel;
    m_spoolStamped = false;
    effects(c, out);
}

// The spooled line is lost: said once, and nothing of it is anywhere. The
// rest of it, up to its line feed, is dropped as it comes.
void ClientFramer::dropSpooled(RunTexts::LongLineText why, int error)
{
    const QByteArray &path = m_settings.resultFileName[m_spoolDestination];
    Diagnostics::say(why(path, error ? NativeFile::errorText(error) : QByteArray()));
    m_spool.reset();
    m_spooling.store(false, std::memory_order_relaxed);
    m_currentLine = QByteArray();
    m_dropping = true;
    m_droppingChannel = m_spoolChannel;
    m_droppingDestination = m_spoolDestination;
    m_spoolChannel = m_spoolDestination = NoChannel;
    m_spoolStamped = false;
}

void ClientFramer::end()
{
    // A spooled or dropped line has had its message already.
    const bool unfinished = !m_spool && !m_dropping && (m_swallowing || !m_currentLine.isEmpty());
    if (m_spool)
        dropSpooled(RunTexts::longLineUnended, 0);
    const qint64 outside = m_outsideBytes.load(std::memory_order_relaxed);
    if (outside == 0 && !unfinished)
        return;
    Diagnostics::say(RunTexts::clientOutsideBlocks(outside, unfinished, m_settings.delimiter));
}
