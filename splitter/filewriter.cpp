#include "filewriter.h"

#include "backlog.h"

#include <cerrno>
#include <cstring>

FileWriter::FileWriter() : m_thread([this] { run(); }) { }

FileWriter::~FileWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    m_thread.join();
}

void FileWriter::submit(Job *job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        job->done = false;
        m_jobs.push_back(job);
    }
    m_work.notify_one();
}

void FileWriter::wait(Job *job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [job] { return job->done; });
}

bool FileWriter::isDone(Job *job)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return job->done;
}

void FileWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        // Every job given is done before the thread ends.
        m_work.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty())
            return;
        Job *job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        int error = 0;
        const qint64 written = writeLines(job->handle, job->data, job->size, job->lines, &error);
        const qint64 held = job->held;
        // Written: the readers may take as much more.
        if (m_backlog && held > 0)
            m_backlog->release(held);
        lock.lock();
        job->written = written;
        job->error = error;
        job->done = true;
        m_finished.notify_all();
    }
}

qsizetype FileWriter::writeAll(NativeFile::Handle handle, const char *data, qsizetype length, int *error)
{
    qsizetype done = 0;
    while (done < length) {
        const qint64 n = NativeFile::write(handle, data + done, length - done, error);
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

void FileWriter::takeBack(NativeFile::Handle handle, qint64 cut)
{
    if (cut <= 0)
        return;
    const qint64 size = NativeFile::size(handle);
    if (size >= cut)
        (void)NativeFile::truncate(handle, size - cut);
}

qint64 FileWriter::writeLines(NativeFile::Handle handle, const char *data, qsizetype length, qint64 lines,
                              int *error)
{
    if (handle == NativeFile::InvalidHandle)
        return 0;
    const qsizetype done = writeAll(handle, data, length, error);
    if (done == length)
        return lines;
    // Take a cut line back out, so the file ends on a line feed.
    qsizetype whole = done;
    while (whole > 0 && data[whole - 1] != '\n')
        --whole;
    takeBack(handle, done - whole);
    qint64 written = 0;
    for (const char *p = data, *end = data + whole;
         (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        ++written;
    return written;
}
