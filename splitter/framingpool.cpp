/*
 * Keeps a queue of work for each connection and a line of connections that have some; a worker
 * takes the connection at the front and runs a few of its pieces. The queued flag keeps a
 * connection from standing in line twice, so two workers never hold it at once and its pieces run
 * in order. One mutex guards all of this and is released while a piece runs.
 */
#include "framingpool.h"

namespace {
// Pieces of one connection a worker runs before it goes to the next.
constexpr int Turn = 4;
}

FramingPool::FramingPool(int threads)
{
    for (int i = 0; i < qMax(1, threads); ++i)
        m_threads.emplace_back([this] { runWorker(); });
}

FramingPool::~FramingPool()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_pending == 0; });
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void FramingPool::post(quint64 connection, Work work)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Strand &strand = m_strands[connection];
        strand.work.push_back(std::move(work));
        ++m_pending;
        if (strand.queued)
            return;
        strand.queued = true;
        m_ready.push_back(connection);
    }
    m_wake.notify_one();
}

void FramingPool::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending == 0; });
}

bool FramingPool::isIdle()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending == 0;
}

void FramingPool::runWorker()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return !m_ready.empty() || m_stopping; });
        if (m_ready.empty())
            return;
        const quint64 connection = m_ready.front();
        m_ready.pop_front();
        // With 10 pieces waiting, a connection runs 4, 4 and then 2, going to the back of the line
        // in between.
        for (int turn = 0; turn < Turn; ++turn) {
            Strand &strand = m_strands[connection];
            if (strand.work.empty())
                break;
            Work work = std::move(strand.work.front());
            strand.work.pop_front();
            lock.unlock();
            work();
            // The callable is destroyed outside the lock and before it stops counting as pending,
            // so what it captured is released by the time waitIdle returns.
            work = nullptr;
            lock.lock();
            --m_pending;
        }
        Strand &strand = m_strands[connection];
        if (strand.work.empty()) {
            // The queued flag goes with the strand, so the next post starts a new one and puts the
            // connection in line again.
            m_strands.erase(connection);
        } else {
            // Back in line behind the others.
            m_ready.push_back(connection);
            m_wake.notify_one();
        }
        if (m_pending == 0)
            m_idle.notify_all();
    }
}
