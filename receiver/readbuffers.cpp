#include "readbuffers.h"

namespace {
// Idle buffers kept: enough for the reads of a few busy clients in flight.
constexpr size_t KeptIdle = 4;
}

std::shared_ptr<ReadBuffers> ReadBuffers::create()
{
    return std::shared_ptr<ReadBuffers>(new ReadBuffers);
}

ReadBuffers::Buffer ReadBuffers::take(qsizetype size)
{
    std::unique_ptr<char[]> data;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if (it->size == size) {
                data = std::move(it->data);
                m_idle.erase(it);
                break;
            }
        }
    }
    if (!data)
        data.reset(new char[size_t(size)]);
    // The pool is kept alive by its buffers, so one given back late (by a
    // framing thread after the server has gone) still has a home.
    char *const raw = data.release();
    return Buffer(raw, [pool = shared_from_this(), size](char *p) { pool->give(p, size); });
}

void ReadBuffers::give(char *data, qsizetype size)
{
    std::unique_ptr<char[]> owned(data);
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() >= KeptIdle) {
        // Sizes change with the number of clients: the oldest goes first.
        m_idle.erase(m_idle.begin());
    }
    m_idle.push_back(Idle { std::move(owned), size });
}
