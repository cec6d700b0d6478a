#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// A few threads, each running an event loop of its own (an io_context):
// connections are handed to them in turn, and what one posts to another
// wakes only that one. A handler that throws is said and the loop goes on;
// nothing escapes a loop's thread.
class IoPool
{
public:
    explicit IoPool(int threads);
    // Stops the loops and joins their threads, then drops what is queued.
    ~IoPool();
    IoPool(const IoPool &) = delete;
    IoPool &operator=(const IoPool &) = delete;

    int size() const { return int(m_loops.size()); }
    asio::io_context &context(int index) { return m_loops[size_t(index)]->context; }
    // The loop for the next connection, in turn.
    int next() { return int(m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()); }
    // Stops the loops and waits for their threads; what is queued is not
    // run. The loops' objects (sockets, timers) may be destroyed then,
    // before the loops themselves.
    void join();
    // Waits until every loop has run what it was given before. Not from a
    // loop's thread.
    void settle();
    // True on one of the loops' threads.
    bool isOwnThread() const;
    // The loop whose thread this is, -1 on another thread.
    static int currentIndex();

    // The clients that stream on a loop now (their reads come full): a
    // loop with none has room for other clients' pieces.
    void streaming(int loop, int change) { m_loops[size_t(loop)]->streaming.fetch_add(change, std::memory_order_relaxed); }
    int streamingOn(int loop) const { return m_loops[size_t(loop)]->streaming.load(std::memory_order_relaxed); }

    // The loop threads a machine of this many cores gets.
    static int threadsFor(int cores);

private:
    struct Loop
    {
        asio::io_context context { 1 };
        asio::executor_work_guard<asio::io_context::executor_type> guard { asio::make_work_guard(context) };
        // Never set: it makes the loop's reactor (and its descriptors) now,
        // not with the loop's first socket.
        asio::steady_timer reactor { context };
        std::atomic<int> streaming { 0 };
        std::thread thread;
    };
    static void run(asio::io_context &context);

    std::vector<std::unique_ptr<Loop>> m_loops;
    std::atomic<unsigned> m_next { 0 };
};
