#include "filewriter.h"

#include <cerrno>
#include <cstring>

FileWriter::FileWriter()
{
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("duzodi-writer"));
    m_thread->start();
}

FileWriter::~FileWriter()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_work.wakeAll();
    }
    m_thread->wait();
    delete m_thread;
}

void FileWriter::submit(Job *job)
{
    job->done = false;
    const QMutexLocker lock(&m_mutex);
    m_jobs.push_back(job);
    m_work.wakeOne();
}

void FileWriter::wait(Job *job)
{
    QMutexLocker lock(&m_mutex);
    while (!job->done)
        m_finished.wait(&m_mutex);
}

bool FileWriter::isDone(Job *job)
{
    const QMutexLocker lock(&m_mutex);
    return job->done;
}

void FileWriter::run()
{
    QMutexLocker lock(&m_mutex);
    while (true) {
        // Every job given is done before the thread ends.
        while (m_jobs.empty() && !m_stopping)
            m_work.wait(&m_mutex);
        if (m_jobs.empty())
            return;
        Job *job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        int error = 0;
        const int written = writeLines(job->handle, job->data, job->size, job->lines, &error);
        lock.relock();
        job->written = written;
        job->error = error;
        job->done = true;
        m_finished.wakeAll();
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

int FileWriter::writeLines(NativeFile::Handle handle, const char *data, qsizetype length, int lines, int *error)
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
    if (whole < done) {
        const qint64 size = NativeFile::size(handle);
        if (size >= done - whole)
            (void)NativeFile::truncate(handle, size - (done - whole));
    }
    int written = 0;
    for (const char *p = data, *end = data + whole;
         (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        ++written;
    return written;
}
