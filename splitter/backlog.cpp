#include "backlog.h"

bool Backlog::admit(Resume resume)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_limit <= 0 || m_closed)
        return true;
    // Once one reader waits, every reader waits, until half is taken: else
    // the readers that come by while it waits would keep the backlog above
    // half, and it would wait for ever.
    if (m_pending < m_limit && m_waiting.empty())
        return true;
    m_waiting.push_back(std::move(resume));
    return false;
}

bool Backlog::admitFew(qint64 bytes) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_limit <= 0 || m_closed)
        return true;
    return bytes <= FewBytes && m_fewPending + bytes <= m_limit / 4;
}

bool Backlog::acquireRead(qint64 bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_limit > 0 && !m_closed && bytes <= FewBytes && (m_pending >= m_limit || !m_waiting.empty())) {
        m_fewPending += bytes;
        return true;
    }
    m_pending += bytes;
    return false;
}

void Backlog::releaseRead(qint64 bytes, bool few)
{
    if (!few) {
        release(bytes);
        return;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_fewPending -= bytes;
}

void Backlog::acquire(qint64 bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += bytes;
}

void Backlog::release(qint64 bytes)
{
    std::vector<Resume> resume;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pending -= bytes;
        if (m_closed || m_waiting.empty() || m_pending >= m_limit / 2)
            return;
        resume.swap(m_waiting);
    }
    // Outside the lock: a resumed reader may admit itself again at once.
    for (const Resume &r : resume)
        r();
}

qint64 Backlog::pending() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

void Backlog::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_waiting.clear();
}
