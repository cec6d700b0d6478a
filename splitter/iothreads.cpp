#include "iothreads.h"

#include <algorithm>

IoThreads::IoThreads(int threads) : m_context(std::max(1, threads)), m_guard(asio::make_work_guard(m_context))
{
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { m_context.run(); });
}

IoThreads::~IoThreads()
{
    join();
}

void IoThreads::join()
{
    m_guard.reset();
    m_context.stop();
    for (std::thread &t : m_threads) {
        if (t.joinable())
            t.join();
    }
}

bool IoThreads::isOwnThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_threads.begin(), m_threads.end(), [self](const std::thread &t) { return t.get_id() == self; });
}
