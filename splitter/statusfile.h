#pragma once

#include "workqueue.h"

#include <QByteArray>

#include <atomic>
#include <functional>

// The status file: each record is appended on a thread of its own, in the
// order the records were queued: opened in append mode, written, closed. A
// record that cannot be written whole is taken back out (the next starts
// where it began) and counted; a failure is said once for each run of
// records that fail.
class StatusFile
{
public:
    explicit StatusFile(const QByteArray &path);
    // Every record queued is written first.
    ~StatusFile();
    StatusFile(const StatusFile &) = delete;
    StatusFile &operator=(const StatusFile &) = delete;

    // then runs on the file's thread once the record is written (or lost).
    void append(QByteArray record, std::function<void()> then);
    // Records that could not be written whole.
    qint64 lost() const { return m_lost.load(std::memory_order_acquire); }
    void settle();
    // The run is ending: a full FIFO is waited for only while it takes
    // something now and then.
    void ending() { m_ending.store(true, std::memory_order_relaxed); }

private:
    struct Record
    {
        QByteArray text;
        std::function<void()> then;
    };
    using Queue = WorkQueue<Record, StatusFile>;
    friend Queue;
    void handle(Queue::Kind kind, Record &record, bool more);
    void finished(Queue::Kind, Record &) { }

    const QByteArray m_path;
    std::atomic<qint64> m_lost { 0 };
    std::atomic<bool> m_ending { false };
    bool m_failureTold = false; // until a record is written again
    Queue m_queue { *this }; // last: its thread ends before the rest goes
};
