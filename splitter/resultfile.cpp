#include "resultfile.h"

#include "backlog.h"

#include "clientframer.h"
#include "diagnostics.h"
#include "linespool.h"
#include "runtexts.h"

#include <cerrno>
#include <cstring>

namespace {
// A queue buffer larger than this, grown by a burst, is given back once
// written rather than kept for the next read.
constexpr qsizetype KeptCapacity = 4 * 1024 * 1024;
// Fewer queued bytes than this are written at once: a trickle of lines
// gains nothing from the writer thread but the time it takes to wake it,
// and a stream that keeps the receiver busy brings far larger reads.
constexpr qsizetype WriteBehindSize = 16 * 1024;
// The piece of a file's end read at a time when looking for its last line feed.
constexpr qint64 TailPiece = 64 * 1024;

// Where the last line of the file open for reading as reader ends (just
// after its last line feed, 0 when it has none), looking back from size;
// -1 when it cannot be read.
qint64 endOfLastLine(NativeFile::Handle reader, qint64 size)
{
    const std::unique_ptr<char[]> piece(new char[size_t(TailPiece)]);
    for (qint64 end = size; end > 0;) {
        const qint64 from = qMax<qint64>(0, end - TailPiece);
        int error = 0;
        qint64 got = 0;
        while (got < end - from) {
            const qint64 n = NativeFile::readAt(reader, from + got, piece.get() + got, end - from - got, &error);
            if (n <= 0)
                return -1;
            got += n;
        }
        for (qint64 i = end - from; i > 0; --i) {
            if (piece[size_t(i - 1)] == '\n')
                return from + i;
        }
        end = from;
    }
    return 0;
}
}

ResultFile::~ResultFile()
{
    close();
}

bool ResultFile::reopen(quint64 generation)
{
    m_checkedGeneration = generation;
    if (m_handle != NativeFile::InvalidHandle) {
        if (NativeFile::identityOfPath(m_path) == m_identity) {
            m_openThisGeneration = true;
            return true;
        }
        // Lines written before still count: they are reported by the next flush.
        m_linesWritten += close();
        m_checkedGeneration = generation;
    }
    int error = 0;
    m_handle = NativeFile::openAppend(m_path, &error);
    if (m_handle == NativeFile::InvalidHandle) {
        m_error = error;
        m_openThisGeneration = false;
        return false;
    }
    m_identity = NativeFile::identity(m_handle);
    m_openThisGeneration = true;
    if (!m_tailChecked) {
        m_tailChecked = true;
        repairTail();
    }
    return true;
}

// A run killed inside a write (kill -9, a crash) leaves the file ending
// inside a line, cut where the system stopped copying; the next line
// appended would be glued to it. Only the first open of a run looks: every
// write of this run leaves the file on a line feed (a cut line is taken
// back), and a file another program writes meanwhile is its own.
void ResultFile::repairTail()
{
    const qint64 size = NativeFile::size(m_handle);
    if (size <= 0)
        return; // empty, or no regular file: nothing to cut
    int error = 0;
    const NativeFile::Handle reader = NativeFile::openRead(m_path, &error);
    if (reader == NativeFile::InvalidHandle)
        return; // not ours to read: left as it is
    qint64 end = -1;
    if (NativeFile::identity(reader) == m_identity)
        end = endOfLastLine(reader, size);
    NativeFile::close(reader);
    if (end < 0 || end == size)
        return;
    if (NativeFile::truncate(m_handle, end, &error))
        Diagnostics::say(RunTexts::tornTailCut(m_path, size - end));
    else
        Diagnostics::say(RunTexts::tornTailKept(m_path, size - end, NativeFile::errorText(error)));
}

void ResultFile::adopt(LineBuffer &buffer, qsizetype from, qsizetype to, qint64 count)
{
    if (to <= from)
        return;
    if (m_size == 0 && from == 0 && to == buffer.size) {
        std::swap(m_data, buffer.data);
        std::swap(m_capacity, buffer.capacity);
        m_size = to;
        m_queuedLines = count;
        buffer.size = 0;
        return;
    }
    const qsizetype length = to - from;
    if (m_size + length > m_capacity) {
        const qsizetype capacity = qMax<qsizetype>(qMax<qsizetype>(64 * 1024, 2 * m_capacity), m_size + length);
        std::unique_ptr<char[]> grown(new char[size_t(capacity)]);
        if (m_size)
            std::memcpy(grown.get(), m_data.get(), size_t(m_size));
        m_data = std::move(grown);
        m_capacity = capacity;
    }
    std::memcpy(m_data.get() + m_size, buffer.data.get() + from, size_t(length));
    m_size += length;
    m_queuedLines += count;
}

// Takes the results of the oldest job; false when it is not done and
// wait is false.
bool ResultFile::collectOldest(bool wait)
{
    Pending &oldest = m_pending[m_firstPending];
    if (wait)
        m_writer->wait(&oldest.job);
    else if (!m_writer->isDone(&oldest.job))
        return false;
    m_linesWritten += oldest.job.written;
    if (oldest.job.error)
        m_error = oldest.job.error;
    // Its buffer serves a later read.
    if (!m_spare && oldest.capacity <= KeptCapacity) {
        m_spare = std::move(oldest.data);
        m_spareCapacity = oldest.capacity;
    }
    oldest.data.reset();
    oldest.capacity = 0;
    m_firstPending = (m_firstPending + 1) % MaxJobs;
    --m_pendingCount;
    return true;
}

// Collects the jobs that are done (wait false) or every job (wait true).
void ResultFile::collectJob(bool wait)
{
    while (m_pendingCount > 0 && collectOldest(wait)) {
    }
}

// Writes what is queued here and now, after what the writer has.
qint64 ResultFile::flushQueue()
{
    collectJob(true);
    if (m_size == 0)
        return 0;
    const qint64 lines = writeBuffer(m_data.get(), m_size, m_queuedLines);
    m_size = 0;
    m_queuedLines = 0;
    if (m_capacity > KeptCapacity) {
        // A burst made the queue large; give the memory back.
        m_data.reset();
        m_capacity = 0;
    }
    return lines;
}

qint64 ResultFile::flush()
{
    if (m_writer && m_size >= WriteBehindSize && m_handle != NativeFile::InvalidHandle) {
        collectJob(false);
        if (m_pendingCount == MaxJobs)
            collectOldest(true); // the writer is a few reads behind: wait for it
        Pending &next = m_pending[(m_firstPending + m_pendingCount) % MaxJobs];
        next.job.handle = m_handle;
        next.job.data = m_data.get();
        next.job.size = m_size;
        next.job.lines = m_queuedLines;
        next.job.held = m_writer->backlog() ? m_size : 0;
        if (next.job.held > 0)
            m_writer->backlog()->acquire(next.job.held);
        next.job.written = 0;
        next.job.error = 0;
        next.data = std::move(m_data);
        next.capacity = m_capacity;
        ++m_pendingCount;
        m_data = std::move(m_spare);
        m_capacity = m_spareCapacity;
        m_spareCapacity = 0;
        m_size = 0;
        m_queuedLines = 0;
        m_writer->submit(&next.job);
    } else if (m_size > 0) {
        m_linesWritten += flushQueue();
    } else {
        collectJob(false);
    }
    return takeLinesWritten();
}

qint64 ResultFile::finishWrites()
{
    collectJob(true);
    return takeLinesWritten();
}

// Writes whole lines at once (after what the writer has), noting a failure.
qint64 ResultFile::writeBuffer(const char *data, qsizetype length, qint64 lines)
{
    int error = 0;
    const qint64 written = FileWriter::writeLines(m_handle, data, length, lines, &error);
    if (error)
        m_error = error;
    return written;
}

qint64 ResultFile::appendSpooled(const LineSpool &spool)
{
    m_linesWritten += flushQueue();
    if (m_handle == NativeFile::InvalidHandle)
        return takeLinesWritten();
    int error = 0;
    const qint64 done = spool.copyTo(m_handle, &error);
    if (done == spool.size()) {
        ++m_linesWritten;
    } else {
        m_error = error;
        FileWriter::takeBack(m_handle, done);
    }
    return takeLinesWritten();
}

qint64 ResultFile::close()
{
    m_linesWritten += flushQueue();
    const qint64 lines = takeLinesWritten();
    NativeFile::close(m_handle);
    m_handle = NativeFile::InvalidHandle;
    m_checkedGeneration = 0;
    m_openThisGeneration = false;
    return lines;
}

qint64 ResultFile::remove()
{
    const qint64 lines = close();
    // Only a regular file, or a symbolic link itself, is stale output of an
    // earlier run: a device, FIFO, socket or directory named as the file is
    // kept, and the lines go to it (or are lost) as to a file not removable.
    NativeFile::removeStale(m_path);
    return lines;
}

int ResultFile::takeError()
{
    const int e = m_error;
    m_error = 0;
    return e;
}
