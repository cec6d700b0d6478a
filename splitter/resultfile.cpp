#include "resultfile.h"

#include <cerrno>
#include <cstring>

namespace {
// Lines longer than this skip the queue and go straight to the file, so a
// huge line is not held twice in memory.
constexpr qsizetype DirectWriteSize = 256 * 1024;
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
        close();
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
    return true;
}

void ResultFile::appendSlow(const char *data, qsizetype length)
{
    if (length >= DirectWriteSize) {
        m_linesWritten += flushQueue();
        m_linesWritten += writeBuffer(data, length, 1);
        return;
    }
    const qsizetype capacity = qMax<qsizetype>(qMax<qsizetype>(64 * 1024, 2 * m_capacity), m_size + length);
    std::unique_ptr<char[]> grown(new char[size_t(capacity)]);
    if (m_size)
        std::memcpy(grown.get(), m_data.get(), size_t(m_size));
    m_data = std::move(grown);
    m_capacity = capacity;
    std::memcpy(m_data.get() + m_size, data, size_t(length));
    m_size += length;
    ++m_queuedLines;
}

int ResultFile::flushQueue()
{
    if (m_size == 0)
        return 0;
    const int lines = writeBuffer(m_data.get(), m_size, m_queuedLines);
    m_size = 0;
    m_queuedLines = 0;
    if (m_capacity > 16 * DirectWriteSize) {
        // A burst made the queue large; give the memory back.
        m_data.reset();
        m_capacity = 0;
    }
    return lines;
}

int ResultFile::flush()
{
    const int lines = m_linesWritten + flushQueue();
    m_linesWritten = 0;
    return lines;
}

qsizetype ResultFile::writeAll(const char *data, qsizetype length)
{
    qsizetype done = 0;
    while (done < length) {
        int error = 0;
        const qint64 n = NativeFile::write(m_handle, data + done, length - done, &error);
        if (n < 0) {
            m_error = error;
            break;
        }
        if (n == 0) {
            m_error = EIO;
            break;
        }
        done += n;
    }
    return done;
}

int ResultFile::writeBuffer(const char *data, qsizetype length, int lines)
{
    if (m_handle == NativeFile::InvalidHandle)
        return 0;
    const qsizetype done = writeAll(data, length);
    if (done == length)
        return lines;
    // Take a cut line back out, so the file ends on a line feed.
    qsizetype whole = done;
    while (whole > 0 && data[whole - 1] != '\n')
        --whole;
    if (whole < done) {
        const qint64 size = NativeFile::size(m_handle);
        if (size >= done - whole)
            (void)NativeFile::truncate(m_handle, size - (done - whole));
    }
    int written = 0;
    for (const char *p = data, *end = data + whole;
         (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        ++written;
    return written;
}

bool ResultFile::beginPartial()
{
    m_linesWritten += flushQueue();
    if (m_handle == NativeFile::InvalidHandle)
        return false;
    m_partial = true;
    m_partialStart = NativeFile::size(m_handle);
    return true;
}

bool ResultFile::appendPartial(const char *data, qsizetype length)
{
    if (!m_partial)
        return false;
    if (writeAll(data, length) == length)
        return true;
    abandonPartial();
    return false;
}

int ResultFile::endPartial(const char *data, qsizetype length)
{
    if (!appendPartial(data, length))
        return 0;
    m_partial = false;
    return 1;
}

void ResultFile::abandonPartial()
{
    if (m_partial && m_handle != NativeFile::InvalidHandle && m_partialStart >= 0)
        (void)NativeFile::truncate(m_handle, m_partialStart);
    m_partial = false;
    m_partialStart = -1;
}

int ResultFile::close()
{
    abandonPartial();
    const int lines = flush();
    NativeFile::close(m_handle);
    m_handle = NativeFile::InvalidHandle;
    m_checkedGeneration = 0;
    m_openThisGeneration = false;
    return lines;
}

int ResultFile::remove()
{
    const int lines = close();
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
