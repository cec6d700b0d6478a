#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>
#include <vector>

// A few threads that run one Asio event loop: the connections' strands, the
// sequencer's strand and the accepting strand all run on them. A strand's
// handlers never run at once and run in the order they were posted; handlers
// of different strands run at the same time on different threads.
class IoThreads
{
public:
    explicit IoThreads(int threads);
    // Stops the loop and joins the threads (join), then drops what is still
    // queued.
    ~IoThreads();
    IoThreads(const IoThreads &) = delete;
    IoThreads &operator=(const IoThreads &) = delete;

    asio::io_context &context() { return m_context; }
    int size() const { return int(m_threads.size()); }
    // Stops the loop and waits for its threads; what is still queued is not
    // run. The objects of the loop (sockets, strands) may be destroyed then,
    // before the loop itself.
    void join();
    // True on one of these threads.
    bool isOwnThread() const;

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads; // last: started once the rest is set up
};
