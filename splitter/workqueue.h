#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A queue of messages and the one thread that works them off, in the order
// they were queued. Besides the work it carries two messages of its own, in
// line with the work: a flush, which the worker reaches once everything
// queued before it is done (whoever flushed waits for that), and a stop,
// after which the thread ends; so nothing queued before either is passed
// over, and every message queued before the stop is handled. The thread is
// started with the first message, or by start. The messages wait in a ring that grows to
// the most that ever waited and is kept, so queueing allocates nothing once
// it has grown; a message owns what it carries.
//
// The worker is told of every message on the queue's thread, flushes and
// the stop included:
//   void handle(Kind kind, Message &message, bool more);  // without the lock
//   void finished(Kind kind, Message &message);           // then, under the lock
// more: another message waited behind this one when it was taken, so a
// worker may gather messages and do their work at once.
// State that producers and the worker share besides the queue lives under
// the queue's lock (locked, waitFor), which finished runs under.
//
// When the queue is full: push waits for room (a bound the producers keep
// anyway, stated where they use it); offer never waits and leaves the
// message's fate to the caller's policy (dropped, counted on the last
// message waiting).
//
// A worker may linger (setLinger): once its queue is empty it waits that
// long for more before it sleeps, and a message queued meanwhile wakes it
// only when it is urgent or the messages waiting weigh enough; the others
// it takes when the linger ends. So a stream of small messages is worked off
// in large rounds, with few wake-ups, while a message that comes to a
// sleeping worker is taken at once.
template <typename Message, typename Worker>
class WorkQueue
{
public:
    enum class Kind { Work, Flush, Stop };
    using Clock = std::chrono::steady_clock;

    explicit WorkQueue(Worker &worker) : m_worker(worker) { }
    // Every message queued is handled first.
    ~WorkQueue() { stop(); }
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    // Starts the thread now, rather than with the first message.
    void start()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started && !m_stopping)
            startLocked();
    }

    static constexpr std::size_t NoLimit = ~std::size_t(0);

    // From now on (before the first message): the linger, and the weight of
    // waiting messages that wakes a lingering worker.
    void setLinger(std::chrono::microseconds linger, qint64 wakingWeight)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_linger = linger;
        m_wakingWeight = wakingWeight;
    }

    // Queues message of the given weight, not urgent: a lingering worker
    // takes it when its linger ends, or when what waits weighs enough.
    bool pushLazily(Message message, qint64 weight)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        enqueue(Kind::Work, std::move(message), weight);
        wake(lock, m_weight >= m_wakingWeight);
        return true;
    }

    // Does message's work on the caller's thread, as the worker would, when
    // the worker sleeps with nothing queued: a lone message so costs no
    // wake-up. Meanwhile the worker takes nothing, and what is queued waits
    // behind it, so the order stays the queue's. False, the message
    // untouched, when the worker is at work or lingers, or once stopped:
    // queue it then.
    bool handleHere(Message &message)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_workerIdle || m_count > 0 || m_stopping || m_borrowed)
            return false;
        m_borrowed = true;
        lock.unlock();
        struct Return
        {
            WorkQueue &queue;
            std::unique_lock<std::mutex> &lock;
            Message &message;
            ~Return()
            {
                lock.lock();
                queue.m_worker.finished(Kind::Work, message);
                queue.m_borrowed = false;
                if (queue.m_count > 0)
                    queue.m_work.notify_one();
                if (queue.m_doneWaiters > 0)
                    queue.m_done.notify_all();
            }
        } giveBack { *this, lock, message };
        m_worker.handle(Kind::Work, message, false);
        return true;
    }

    // Queues message; while limit messages wait, waits for room first.
    // False once stopped: the message is not queued.
    bool push(Message message, std::size_t limit = NoLimit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_count >= limit) {
            ++m_roomWaiters;
            m_room.wait(lock, [&] { return m_count < limit || m_stopping; });
            --m_roomWaiters;
        }
        if (m_stopping)
            return false;
        enqueue(Kind::Work, std::move(message), 0);
        wake(lock);
        return true;
    }

    // Queues message of the given weight, never waiting. Under the lock,
    // full(waiting, weight) is asked with the number and the summed weight
    // of the messages waiting; when it says full and something waits,
    // dropped(last) is called with the last message waiting instead. False
    // when the message is not queued (dropped, or stopped).
    template <typename Full, typename Dropped>
    bool offer(Message message, qint64 weight, Full &&full, Dropped &&dropped)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        if (m_count > 0 && full(m_count, m_weight)) {
            dropped(m_ring[(m_head + m_count - 1) % m_ring.size()].message);
            return false;
        }
        enqueue(Kind::Work, std::move(message), weight);
        wake(lock);
        return true;
    }

    // Queues a flush and waits until the worker has reached it, at most
    // timeout; true when it has (at once when nothing was ever queued).
    // Once stopped, waits for the thread's end instead.
    bool flush(std::chrono::milliseconds timeout = Forever)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_started)
            return true;
        if (m_stopping)
            return waitDone(lock, timeout, [this] { return m_ended; });
        const quint64 mark = ++m_flushesQueued;
        enqueue(Kind::Flush, Message(), 0);
        wake(lock);
        lock.lock();
        return waitDone(lock, timeout, [this, mark] { return m_flushesReached >= mark; });
    }

    // Queues the stop (after everything queued) and waits at most timeout
    // for the thread to end. A thread that does not end in time is left to
    // run out on its own (detached), and the queue must outlive it then.
    // True when it ended.
    bool stop(std::chrono::milliseconds timeout = Forever)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            if (m_roomWaiters > 0)
                m_room.notify_all();
            if (m_started) {
                enqueue(Kind::Stop, Message(), 0);
                wake(lock);
                lock.lock();
            }
        }
        if (!m_thread.joinable())
            return true;
        const bool ended = waitDone(lock, timeout, [this] { return m_ended; });
        lock.unlock();
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
        return ended;
    }

    // True once stop was called.
    bool isStopping() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

    // Runs f under the queue's lock and returns what it returns.
    template <typename F>
    auto locked(F &&f) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    // Waits until done() holds, asked under the queue's lock, again after
    // every message the worker has finished.
    template <typename Done>
    void waitFor(Done &&done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        waitDone(lock, Forever, std::forward<Done>(done));
    }

    static constexpr std::chrono::milliseconds Forever = std::chrono::milliseconds::max();

private:
    struct Slot
    {
        Kind kind = Kind::Work;
        Message message {};
        qint64 weight = 0;
    };

    void enqueue(Kind kind, Message &&message, qint64 weight)
    {
        if (m_count == m_ring.size())
            grow();
        Slot &slot = m_ring[(m_head + m_count) % m_ring.size()];
        slot.kind = kind;
        slot.message = std::move(message);
        slot.weight = weight;
        ++m_count;
        m_weight += weight;
        if (!m_started && kind != Kind::Stop)
            startLocked();
    }

    // Should the system refuse the thread, the message stays queued and the
    // next one tries again.
    void startLocked()
    {
        m_thread = std::thread([this] { run(); });
        m_started = true;
    }

    void grow()
    {
        std::vector<Slot> ring(qMax<std::size_t>(8, 2 * m_ring.size()));
        for (std::size_t k = 0; k < m_count; ++k)
            ring[k] = std::move(m_ring[(m_head + k) % m_ring.size()]);
        m_ring.swap(ring);
        m_head = 0;
    }

    // Unlocks; the worker is woken only when it waits for work: asleep,
    // or lingering and the message is urgent.
    void wake(std::unique_lock<std::mutex> &lock, bool urgent = true)
    {
        if (m_workerLingering && urgent)
            m_lingerEnds = true;
        const bool idle = m_workerIdle || (m_workerLingering && urgent);
        lock.unlock();
        if (idle)
            m_work.notify_one();
    }

    template <typename Done>
    bool waitDone(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds timeout, Done &&done)
    {
        ++m_doneWaiters;
        bool reached = true;
        if (timeout == Forever)
            m_done.wait(lock, done);
        else
            reached = m_done.wait_until(lock, Clock::now() + timeout, done);
        --m_doneWaiters;
        return reached;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            if (m_count == 0 && m_linger.count() > 0) {
                m_workerLingering = true;
                m_lingerEnds = false;
                m_work.wait_for(lock, m_linger, [this] { return m_lingerEnds; });
                m_workerLingering = false;
            }
            if (m_count == 0) {
                m_workerIdle = true;
                m_work.wait(lock, [this] { return m_count > 0 && !m_borrowed; });
                m_workerIdle = false;
            }
            Slot &front = m_ring[m_head];
            const Kind kind = front.kind;
            Message message = std::move(front.message);
            front.message = Message();
            m_weight -= front.weight;
            m_head = (m_head + 1) % m_ring.size();
            --m_count;
            const bool more = m_count > 0;
            if (m_roomWaiters > 0)
                m_room.notify_all();
            lock.unlock();
            m_worker.handle(kind, message, more);
            lock.lock();
            m_worker.finished(kind, message);
            if (kind == Kind::Flush)
                ++m_flushesReached;
            if (kind == Kind::Stop)
                m_ended = true;
            if (m_doneWaiters > 0)
                m_done.notify_all();
            if (kind == Kind::Stop)
                return;
        }
    }

    Worker &m_worker;
    // Held alone, but for what the worker's finished does under it, which
    // takes no lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_work; // the worker waits for a message
    std::condition_variable m_room; // a producer waits for room
    std::condition_variable m_done; // someone waits for what the worker did
    std::vector<Slot> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    qint64 m_weight = 0; // of the messages waiting
    quint64 m_flushesQueued = 0;
    quint64 m_flushesReached = 0;
    int m_roomWaiters = 0;
    int m_doneWaiters = 0;
    bool m_workerIdle = false; // asleep until a message comes
    bool m_workerLingering = false;
    bool m_lingerEnds = false; // an urgent message came while it lingered
    bool m_borrowed = false; // a caller does a message's work (handleHere)
    std::chrono::microseconds m_linger { 0 };
    qint64 m_wakingWeight = 0;
    bool m_started = false;
    bool m_stopping = false;
    bool m_ended = false;
    std::thread m_thread;
};
