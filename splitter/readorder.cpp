/*
 * Finished steps wait in a map sorted by ticket until m_nextTurn reaches their number.
 */
#include "readorder.h"

quint64 ReadOrder::ticket()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextTicket++;
}

void ReadOrder::done(quint64 ticket, Step step)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.emplace(ticket, std::move(step));
    // Whoever runs steps runs every one whose turn comes while it does.
    if (m_running)
        return;
    m_running = true;
    while (!m_waiting.empty() && m_waiting.begin()->first == m_nextTurn) {
        Step next = std::move(m_waiting.begin()->second);
        m_waiting.erase(m_waiting.begin());
        // Other threads can draw tickets and hand in steps while this one runs.
        lock.unlock();
        next();
        // Whatever the step captured is destroyed before the lock is retaken.
        next = nullptr;
        lock.lock();
        ++m_nextTurn;
    }
    m_running = false;
}
