#include "resultfile.h"

#include "bufferpool.h"
#include "diagnostics.h"
#include "runtexts.h"
#include "timestamp.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
// What one gathering write takes at most: the writes stay large without
// holding many chunks back from the readers.
constexpr qsizetype GatherBytes = 8 * 1024 * 1024;
// How long one wait for a full FIFO lasts before the file looks again
// whether it is to give up, and how long a FIFO may take nothing once the
// run is ending.
constexpr int FifoWaitMs = 100;
constexpr qint64 EndStallMs = 1000;
// After a write the writer waits this long for more lines before it sleeps;
// lines that come meanwhile wake it only once they are this many bytes. A
// stream's lines so go out in writes of a millisecond's worth, not one per
// read, and a lone line, which finds the writer asleep, is written at once.
constexpr std::chrono::microseconds LingerTime { 1000 };
constexpr qint64 LingerWeight = 1024 * 1024;
// A job of lines this small that finds the writer asleep, on a regular file
// already open, is written by whoever queues it, which spares the lone
// line the writer's wake-up; one that follows it within the linger goes to
// the writer, which then gathers what comes after.
constexpr qint64 HereBytes = 16 * 1024;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The line feeds in the length bytes from from of a chain, and where the
// last of them ends (counted from from; 0 when none).
qint64 countLines(const Chunk *chain, qsizetype from, qsizetype length, qsizetype *lastLineEnd)
{
    qint64 lines = 0;
    *lastLineEnd = 0;
    const qsizetype to = from + length;
    qsizetype offset = 0; // of the chunk in the chain
    for (const Chunk *c = chain; c && offset < to; offset += c->size, c = c->next) {
        const qsizetype s = qMax(from, offset);
        const qsizetype e = qMin(to, offset + c->size);
        for (qsizetype i = s; i < e; ++i) {
            if (c->data[i - offset] == '\n') {
                ++lines;
                *lastLineEnd = i + 1 - from;
            }
        }
    }
    return lines;
}
}

ResultFile::ResultFile(int channel, const QByteArray &path, const QByteArray &statusPath, BufferPool &pool)
    : m_channel(channel), m_path(path), m_statusPath(statusPath), m_pool(pool)
{
    m_queue.setLinger(LingerTime, LingerWeight);
    // Started now: a system that cannot give the thread says so at once,
    // not in the middle of a run.
    m_queue.start();
}

ResultFile::~ResultFile()
{
    Job close;
    close.kind = Job::Kind::Close;
    queue(std::move(close));
    m_queue.stop();
}

void ResultFile::queue(Job job)
{
    m_queued.fetch_add(1, std::memory_order_relaxed);
    // Lines while the writer lingers wait for the end of its linger, so a
    // stream's lines go out in large writes; the rest is urgent: a record
    // and a connection's end wait for it. Nothing is queued once the file
    // is going.
    bool queued = false;
    if (job.kind == Job::Kind::Lines) {
        qint64 bytes = 0;
        bool spooled = false;
        for (const Part &p : job.parts) {
            bytes += p.bytes - p.skip;
            spooled = spooled || !p.spooled.empty();
        }
        if (bytes <= HereBytes && !spooled && m_regularOpen.load(std::memory_order_relaxed)) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_hereAt >= LingerTime && m_queue.handleHere(job)) {
                m_hereAt = now;
                return;
            }
        }
        queued = m_queue.pushLazily(std::move(job), bytes);
    } else {
        queued = m_queue.push(std::move(job));
    }
    if (!queued)
        m_queued.fetch_sub(1, std::memory_order_relaxed);
}

void ResultFile::mark(const std::shared_ptr<WriteMark> &mark)
{
    if (m_queued.load(std::memory_order_acquire) == 0) {
        mark->written[m_channel] = written();
        mark->reached();
        return;
    }
    Job job;
    job.kind = Job::Kind::Mark;
    job.mark = mark;
    queue(std::move(job));
}

void ResultFile::settle()
{
    m_queue.flush();
}

void ResultFile::tellFailure(quint64 epoch, int error)
{
    if (epoch <= m_toldEpoch)
        return;
    m_toldEpoch = epoch;
    Diagnostics::say(RunTexts::resultFileNotWritten(m_path, NativeFile::errorText(error)));
}

void ResultFile::handle(Queue::Kind kind, Job &job, bool more)
{
    if (kind != Queue::Kind::Work) {
        writePending(); // a flush or the stop comes after everything before it
        return;
    }
    switch (job.kind) {
    case Job::Kind::Lines: {
        for (Part &part : job.parts) {
            // The moment a dated line goes into its file is now.
            if (!part.dates.empty()) {
                const QByteArray now = traceTimestamp();
                for (char *at : part.dates)
                    std::memcpy(at, now.constData(), size_t(qMin<qsizetype>(now.size(), FramedRead::DateLength)));
            }
            // Opened afresh (or confirmed by its name) once per gathered
            // write: lines of reads that come together go to the file as it
            // is then.
            if (part.reopen && !m_checked && m_handle != NativeFile::InvalidHandle) {
                m_checked = true;
                if (!(NativeFile::identityOfPath(m_path) == m_identity)) {
                    writePending();
                    closeHandle();
                }
            }
            if (m_handle == NativeFile::InvalidHandle || !part.spooled.empty()) {
                writePending();
                if (!ensureOpen(part.epoch)) {
                    release(part); // lost: the lines were routed, never written
                    continue;
                }
                if (!part.spooled.empty()) {
                    writeSpooled(part);
                    release(part);
                    continue;
                }
            }
            for (const Chunk *c = part.chunks; c; c = c->next)
                ++m_pendingPieces;
            m_pendingBytes += part.bytes - part.skip;
            m_pending.push_back(std::move(part));
            if (m_pendingBytes >= GatherBytes || m_pendingPieces >= NativeFile::MostPieces)
                writePending();
        }
        // Done with once its parts in line are written.
        job.parts.clear();
        ++m_pendingJobs;
        if (!more)
            writePending();
        return;
    }
    case Job::Kind::Close:
        writePending();
        closeHandle();
        release(job);
        return;
    case Job::Kind::Remove:
        // What was queued goes into the file before it is removed; the next
        // lines go to a new one.
        writePending();
        closeHandle();
        NativeFile::removeStale(m_path);
        release(job);
        return;
    case Job::Kind::Mark: {
        writePending();
        const std::shared_ptr<WriteMark> mark = std::move(job.mark);
        mark->written[m_channel] = m_written.load(std::memory_order_relaxed);
        // Reached before the job counts as done: a later mark cannot pass
        // this one (it finds the file busy and waits in line), so marks,
        // and the records they write, complete in their order.
        mark->reached();
        release(job);
        return;
    }
    }
}

// The file is open for the next lines: opened when it is not. False (said)
// when it cannot be opened.
bool ResultFile::ensureOpen(quint64 epoch)
{
    if (m_handle != NativeFile::InvalidHandle)
        return true;
    int error = 0;
    m_handle = NativeFile::openAppend(m_path, &error);
    if (m_handle == NativeFile::InvalidHandle) {
        tellFailure(epoch, error);
        return false;
    }
    m_identity = NativeFile::identity(m_handle);
    m_regularOpen.store(NativeFile::size(m_handle) >= 0, std::memory_order_relaxed);
    if (!m_tailChecked) {
        m_tailChecked = true;
        endTail();
    }
    return true;
}

void ResultFile::closeHandle()
{
    m_regularOpen.store(false, std::memory_order_relaxed);
    NativeFile::close(m_handle);
    m_handle = NativeFile::InvalidHandle;
}

// A file that ends inside a line (an earlier run killed inside a write, a
// crash, or a file of the user's own) gets a line feed before the run's
// first line, so nothing is glued to what is there; nothing of it is cut.
// Only the first open of a run looks: every write of this run leaves the
// file on a line feed (a cut line is taken back), and a file another
// program writes meanwhile is its own. The status file's records end
// without a line feed and the next one starts right after: a result file
// that is also the status file is left as it is.
void ResultFile::endTail()
{
    const qint64 size = NativeFile::size(m_handle);
    if (size <= 0)
        return; // empty, or no regular file: nothing to look at
    if (!m_statusPath.isEmpty() && NativeFile::identityOfPath(m_statusPath) == m_identity)
        return;
    int error = 0;
    const NativeFile::Handle reader = NativeFile::openRead(m_path, &error);
    if (reader == NativeFile::InvalidHandle)
        return; // not ours to read: left as it is
    char last = '\n';
    const bool same = NativeFile::identity(reader) == m_identity;
    const bool read = same && NativeFile::readAt(reader, size - 1, &last, 1, &error) == 1;
    NativeFile::close(reader);
    if (!read || last == '\n')
        return;
    if (writeAll(m_handle, "\n", 1, &error) == 1)
        Diagnostics::say(RunTexts::tailLineFeedAdded(m_path));
    else
        Diagnostics::say(RunTexts::tailLineFeedNotAdded(m_path, NativeFile::errorText(error)));
}

void ResultFile::writePending()
{
    m_checked = false;
    if (m_pending.empty()) {
        m_queued.fetch_sub(std::exchange(m_pendingJobs, 0), std::memory_order_release);
        return;
    }
    qint64 lines = 0;
    size_t from = 0;
    while (from < m_pending.size()) {
        // One epoch per gathered write, so a failure is said in its own.
        const quint64 epoch = m_pending[from].epoch;
        m_ranges.clear();
        size_t to = from;
        for (; to < m_pending.size() && m_pending[to].epoch == epoch; ++to) {
            const Part &p = m_pending[to];
            m_ranges.push_back({ p.chunks, p.skip, p.bytes, p.lines });
        }
        bool failed = false;
        lines += writeRanges(m_ranges, epoch, &failed);
        from = to;
    }
    m_written.fetch_add(lines, std::memory_order_release);
    for (Part &p : m_pending)
        release(p);
    m_pending.clear();
    m_pendingBytes = 0;
    m_pendingPieces = 0;
    m_queued.fetch_sub(std::exchange(m_pendingJobs, 0), std::memory_order_release);
}

qint64 ResultFile::writeRanges(const std::vector<Range> &ranges, quint64 epoch, bool *failed)
{
    *failed = false;
    // A file that could not be opened is tried again with the next lines.
    if (!ensureOpen(epoch))
        return 0;
    m_pieces.clear();
    qsizetype total = 0;
    for (const Range &r : ranges) {
        qsizetype offset = 0;
        for (const Chunk *c = r.chain; c && offset < r.to; offset += c->size, c = c->next) {
            const qsizetype s = qMax(r.from, offset);
            const qsizetype e = qMin(r.to, offset + c->size);
            if (s < e)
                m_pieces.push_back({ c->data + (s - offset), e - s });
        }
        total += r.to - r.from;
    }
    qsizetype done = 0;
    int error = 0;
    size_t next = 0;
    qint64 stalledSince = 0;
    while (next < m_pieces.size()) {
        const int count = int(qMin<size_t>(m_pieces.size() - next, size_t(NativeFile::MostPieces)));
        const qint64 n = NativeFile::writeGather(m_handle, &m_pieces[next], count, &error);
        if (n < 0 && error == EAGAIN && waitForRoom(m_handle, &m_ending, &stalledSince))
            continue;
        stalledSince = 0;
        if (n <= 0) {
            if (n == 0)
                error = EIO;
            break;
        }
        done += n;
        qint64 left = n;
        while (left > 0 && next < m_pieces.size()) {
            NativeFile::Piece &p = m_pieces[next];
            if (left >= p.length) {
                left -= p.length;
                ++next;
            } else {
                p.data += left;
                p.length -= left;
                left = 0;
            }
        }
    }
    qint64 lines = 0;
    if (done == total) {
        for (const Range &r : ranges)
            lines += r.lines;
        return lines;
    }
    // Whole ranges before the failure count; of the one it cut, the whole
    // lines, and its cut line is taken back out of the file.
    qsizetype at = 0;
    for (const Range &r : ranges) {
        const qsizetype length = r.to - r.from;
        if (at + length <= done) {
            lines += r.lines;
            at += length;
            continue;
        }
        qsizetype lastLineEnd = 0;
        const qsizetype written = done - at;
        lines += countLines(r.chain, r.from, written, &lastLineEnd);
        takeBack(m_handle, written - lastLineEnd);
        break;
    }
    *failed = true;
    tellFailure(epoch, error);
    return lines;
}

void ResultFile::writeSpooled(Part &job)
{
    // The lines of the bytes are counted apart from the spooled ones: the
    // bytes before a spooled line hold its linesBefore.
    const qint64 skipped = job.skip > 0 ? 1 : 0;
    const qint64 byteLines = job.lines + skipped - qint64(job.spooled.size());
    qsizetype at = job.skip;
    qint64 linesAt = skipped;
    qint64 lines = 0;
    bool failed = false;
    for (LineBatch::Spooled &s : job.spooled) {
        if (s.at > at) {
            m_ranges.assign(1, { job.chunks, at, s.at, s.linesBefore - linesAt });
            lines += writeRanges(m_ranges, job.epoch, &failed);
            if (failed)
                break;
        }
        int error = 0;
        const qint64 done = s.spool->copyTo(m_handle, &error, &m_ending);
        if (done != s.spool->size()) {
            takeBack(m_handle, done);
            tellFailure(job.epoch, error);
            failed = true;
            break;
        }
        ++lines;
        at = s.at;
        linesAt = s.linesBefore;
    }
    if (!failed && job.bytes > at) {
        m_ranges.assign(1, { job.chunks, at, job.bytes, byteLines - linesAt });
        lines += writeRanges(m_ranges, job.epoch, &failed);
    }
    m_written.fetch_add(lines, std::memory_order_release);
}

void ResultFile::release(Part &part)
{
    if (part.chunks)
        m_pool.give(std::exchange(part.chunks, nullptr));
    part.spooled.clear();
    part.dates.clear();
}

// A job other than lines is done with.
void ResultFile::release(Job &job)
{
    job.parts.clear();
    job.mark.reset();
    m_queued.fetch_sub(1, std::memory_order_release);
}

bool ResultFile::waitForRoom(NativeFile::Handle handle, const std::atomic<bool> *ending, qint64 *stalledSince)
{
    if (!ending)
        return false;
    const qint64 now = nowMs();
    if (*stalledSince == 0)
        *stalledSince = now;
    if (ending->load(std::memory_order_relaxed) && now - *stalledSince >= EndStallMs)
        return false;
    return NativeFile::waitWritable(handle, FifoWaitMs);
}

qsizetype ResultFile::writeAll(NativeFile::Handle handle, const char *data, qsizetype length, int *error,
                               const std::atomic<bool> *ending)
{
    qsizetype done = 0;
    qint64 stalledSince = 0;
    while (done < length) {
        const qint64 n = NativeFile::write(handle, data + done, length - done, error);
        if (n < 0 && *error == EAGAIN && waitForRoom(handle, ending, &stalledSince))
            continue;
        stalledSince = 0;
        if (n < 0)
            break;
        if (n == 0) {
            *error = EIO;
            break;
        }
        done += n;
    }
    return done;
}

void ResultFile::takeBack(NativeFile::Handle handle, qint64 cut)
{
    if (cut <= 0)
        return;
    const qint64 size = NativeFile::size(handle);
    if (size >= cut)
        (void)NativeFile::truncate(handle, size - cut);
}
