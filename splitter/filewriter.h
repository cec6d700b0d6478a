#pragma once

#include "nativefile.h"
#include "workqueue.h"

class Backlog;

// Writes the result files' queued lines on a thread of its own, so the
// receiving thread frames the next read while the system copies the last
// one into the files. Jobs are done in the order given; a job belongs to
// one file, which hands over at most MaxJobs at a time and touches neither
// its descriptor nor a job's bytes until that job is done (wait). The jobs
// wait in the writer's WorkQueue, which the file's bound keeps from ever
// filling; the writer ends once every job given is done.
class FileWriter
{
public:
    struct Job
    {
        NativeFile::Handle handle = NativeFile::InvalidHandle;
        const char *data = nullptr;
        qsizetype size = 0;
        qint64 lines = 0;
        // Bytes counted in the backlog until the job is written.
        qint64 held = 0;
        // Set by the writer.
        qint64 written = 0; // whole lines that reached the file
        int error = 0; // errno of a failed write, 0 when none
        bool done = true;
    };

    // The most jobs a file has with its writer at once: enough that the
    // backlog stops the readers first even when the reads are small, so a
    // writer the system holds back (dirty pages) delays only its own file,
    // not the rules for every other file and client.
    static constexpr int MaxJobs = 64;

    // Its thread starts here: a system that cannot give it says so at once,
    // not in the middle of a run.
    FileWriter() { m_queue.start(); }
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // The backlog that a job's held bytes leave once it is written; set
    // before the first job.
    void setBacklog(Backlog *backlog) { m_backlog = backlog; }
    Backlog *backlog() const { return m_backlog; }

    void submit(Job *job);
    // Waits until the job is done.
    void wait(Job *job);
    // True when the job is done; never waits.
    bool isDone(Job *job);

    // Writes length bytes of whole lines at the end of the file; returns how
    // many of the lines reached it. A write that fails part-way has the cut
    // line taken back out of the file, so it still ends on a line feed.
    static qint64 writeLines(NativeFile::Handle handle, const char *data, qsizetype length, qint64 lines,
                             int *error);
    // Takes the last cut bytes of a failed write back out of the file, so it
    // ends on a line feed again (a file without a size, a FIFO, keeps them).
    static void takeBack(NativeFile::Handle handle, qint64 cut);
    // Writes all of data; returns how much was written (less with *error set).
    static qsizetype writeAll(NativeFile::Handle handle, const char *data, qsizetype length, int *error);

private:
    // The queue's worker, on the writer's thread.
    using Queue = WorkQueue<Job *, FileWriter>;
    friend Queue;
    void handle(Queue::Kind kind, Job *job);
    void finished(Queue::Kind kind, Job *job);

    Backlog *m_backlog = nullptr;
    Queue m_queue { *this }; // last: its thread ends before the rest goes
};
