#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <vector>

// Bounds the bytes read and not yet written: readers ask before each read
// (admit), count what they read (acquire), and the sequencer gives it back
// once the read's lines are with their files (release). A reader that finds
// the backlog full leaves a resume call, run once the backlog is down to
// half, on the thread that released it; while one waits, every reader
// waits, so none waits longer than the others. The count and the waiting
// readers share one lock, so no resume is ever missed.
class Backlog
{
public:
    using Resume = std::function<void()>;

    // limit 0: nothing is ever held back.
    explicit Backlog(qint64 limit = 0) : m_limit(limit) { }
    Backlog(const Backlog &) = delete;
    Backlog &operator=(const Backlog &) = delete;

    // True when there is room for another read; otherwise resume is kept
    // and run once there is.
    bool admit(Resume resume);
    // A read of at most this many bytes may be taken even when admit says no.
    static constexpr qint64 FewBytes = 16 * 1024;
    // True when a read of bytes (at most FewBytes) may be taken even though
    // admit says no: a lone line or a trickle is not held behind other
    // clients' bulk. Such reads have a quarter of the limit of their own.
    bool admitFew(qint64 bytes) const;
    void acquire(qint64 bytes);
    void release(qint64 bytes);
    // A read's bytes: true when they count among the few, because admit
    // would have said no to it.
    bool acquireRead(qint64 bytes);
    void releaseRead(qint64 bytes, bool few);
    qint64 pending() const;
    qint64 limit() const { return m_limit; }
    // From now on nobody is held back or resumed: the readers are going.
    void close();

private:
    const qint64 m_limit;
    mutable std::mutex m_mutex;
    qint64 m_pending = 0;
    qint64 m_fewPending = 0;
    bool m_closed = false;
    std::vector<Resume> m_waiting;
};
