#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// A few worker threads that run each connection's work (its connect, its
// reads, its close) in the order given, one piece at a time per connection,
// and the work of different connections at once. No connection keeps a
// worker for long while others wait: a worker takes a few pieces of one
// connection, then goes to the next connection in line.
class FramingPool
{
public:
    using Work = std::function<void()>;

    explicit FramingPool(int threads);
    // Runs what was given, then ends the threads.
    ~FramingPool();
    FramingPool(const FramingPool &) = delete;
    FramingPool &operator=(const FramingPool &) = delete;

    void post(quint64 connection, Work work);
    // Waits until everything given so far has run.
    void waitIdle();
    // True when nothing given is left to run (a snapshot: only the thread
    // that gives the work can rely on it until it gives more).
    bool isIdle();

private:
    struct Strand
    {
        std::deque<Work> work;
        bool queued = false; // in m_ready or being run
    };
    void runWorker();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::unordered_map<quint64, Strand> m_strands;
    std::deque<quint64> m_ready;
    int m_pending = 0; // pieces given and not yet run
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // last: started once the rest is set up
};
