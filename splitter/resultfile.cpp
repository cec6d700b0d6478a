#include "resultfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (m_fd >= 0) {
        struct stat st;
        if (::stat(m_path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) {
            m_openThisGeneration = true;
            return true;
        }
        close();
        m_checkedGeneration = generation;
    }
    m_fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_error = errno;
        m_openThisGeneration = false;
        return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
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

int ResultFile::writeBuffer(const char *data, qsizetype length, int lines)
{
    if (m_fd < 0)
        return 0;
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, data + done, size_t(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        if (n == 0) {
            m_error = EIO;
            break;
        }
        done += n;
    }
    qsizetype whole = done;
    if (done < length) {
        // Take a cut line back out, so the file ends on a line feed.
        while (whole > 0 && data[whole - 1] != '\n')
            --whole;
        if (whole < done) {
            struct stat st;
            if (::fstat(m_fd, &st) == 0 && st.st_size >= done - whole)
                (void)::ftruncate(m_fd, st.st_size - (done - whole));
        }
    }
    if (done == length)
        return lines;
    int written = 0;
    for (const char *p = data, *end = data + whole;
         (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        ++written;
    return written;
}

int ResultFile::close()
{
    const int lines = flush();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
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
    struct stat st;
    if (::lstat(m_path.constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        ::unlink(m_path.constData());
    return lines;
}

int ResultFile::takeError()
{
    const int e = m_error;
    m_error = 0;
    return e;
}
