#include "filewriter.h"

#include "backlog.h"

#include <cerrno>
#include <cstring>

FileWriter::~FileWriter()
{
    // Every job given is done before the thread ends.
    m_queue.stop();
}

void FileWriter::submit(Job *job)
{
    // The job's last round was collected (wait or isDone, under the queue's
    // lock), so nobody else looks at it now.
    job->done = false;
    m_queue.push(job, MaxJobs);
}

void FileWriter::wait(Job *job)
{
    m_queue.waitFor([job] { return job->done; });
}

bool FileWriter::isDone(Job *job)
{
    return m_queue.locked([job] { return job->done; });
}

void FileWriter::handle(Queue::Kind kind, Job *job)
{
    if (kind != Queue::Kind::Work)
        return;
    int error = 0;
    job->written = writeLines(job->handle, job->data, job->size, job->lines, &error);
    job->error = error;
    // Written: the readers may take as much more.
    if (m_backlog && job->held > 0)
        m_backlog->release(job->held);
}

void FileWriter::finished(Queue::Kind kind, Job *job)
{
    // The results above are seen by whoever sees the job done.
    if (kind == Queue::Kind::Work)
        job->done = true;
}

qsizetype FileWriter::writeAll(NativeFile::Handle handle, const char *data, qsizetype length, int *error)
{
    qsizetype done = 0;
    while (done < length) {
        const qint64 n = NativeFile::write(handle, data + done, length - done, error);
        if (n < 0)
            break;
        // A write that takes nothing and reports no error would repeat forever, so it ends as EIO.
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
    // If 8 of the 9 bytes of "ab\ncd\nef\n" were written, whole stops at 6, 2 bytes are taken back
    // and 2 lines are counted.
    while (whole > 0 && data[whole - 1] != '\n')
        --whole;
    takeBack(handle, done - whole);
    qint64 written = 0;
    for (const char *p = data, *end = data + whole;
         (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        ++written;
    return written;
}
