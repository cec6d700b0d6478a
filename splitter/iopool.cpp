#include "iopool.h"

#include "diagnostics.h"
#include "runtexts.h"

#include <asio/post.hpp>

#include <algorithm>
#include <exception>
#include <future>

namespace {
// The loop of this thread (plain storage: no destructor at a thread's end).
thread_local int currentLoop = -1;
}

int IoPool::currentIndex()
{
    return currentLoop;
}

IoPool::IoPool(int threads)
{
    const int n = std::max(1, threads);
    for (int i = 0; i < n; ++i)
        m_loops.push_back(std::make_unique<Loop>());
    // Started once every loop exists: a handler may post to any of them.
    try {
        for (int i = 0; i < n; ++i) {
            m_loops[size_t(i)]->thread = std::thread([&context = m_loops[size_t(i)]->context, i] {
                currentLoop = i;
                run(context);
            });
        }
    } catch (...) {
        join();
        throw;
    }
}

IoPool::~IoPool()
{
    join();
}

void IoPool::run(asio::io_context &context)
{
    while (true) {
        try {
            context.run();
            return;
        } catch (const std::exception &e) {
            Diagnostics::say(RunTexts::internalError(e.what()));
        } catch (...) {
            Diagnostics::say(RunTexts::internalError(QByteArray()));
        }
    }
}

void IoPool::join()
{
    for (auto &loop : m_loops) {
        loop->guard.reset();
        loop->context.stop();
    }
    for (auto &loop : m_loops) {
        if (loop->thread.joinable())
            loop->thread.join();
    }
}

void IoPool::settle()
{
    std::vector<std::future<void>> done;
    for (auto &loop : m_loops) {
        auto reached = std::make_shared<std::promise<void>>();
        done.push_back(reached->get_future());
        asio::post(loop->context, [reached] { reached->set_value(); });
    }
    for (auto &d : done)
        d.wait();
}

bool IoPool::isOwnThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_loops.begin(), m_loops.end(),
                       [self](const std::unique_ptr<Loop> &l) { return l->thread.get_id() == self; });
}

int IoPool::threadsFor(int cores)
{
    // Enough that one client's reads are read, framed in pieces and
    // applied on different cores while its files are written on theirs.
    return std::clamp(cores - 2, 2, 4);
}
