#include "bufferpool.h"

#include "flowbound.h"

#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace {
// The header lies before the bytes.
constexpr qsizetype HeaderSize = 64;
static_assert(sizeof(Chunk) <= HeaderSize, "a chunk's header fits before its bytes");
}

BufferPool::BufferPool(qsizetype keptBytes) : m_keptBytes(keptBytes) { }

BufferPool::~BufferPool()
{
    for (auto &idle : m_idle) {
        for (Chunk *c : idle)
            destroy(c);
    }
}

Chunk *BufferPool::make(qsizetype capacity, int sizeClass)
{
    void *memory = std::malloc(size_t(HeaderSize + capacity));
    if (!memory)
        throw std::bad_alloc();
    Chunk *chunk = new (memory) Chunk;
    chunk->data = static_cast<char *>(memory) + HeaderSize;
    chunk->capacity = capacity;
    chunk->sizeClass = sizeClass;
    return chunk;
}

void BufferPool::destroy(Chunk *chunk)
{
    chunk->~Chunk();
    std::free(chunk);
}

Chunk *BufferPool::take(qsizetype least, Flow *flow)
{
    int cls = 0;
    while (cls < Classes && ClassSize[cls] < least)
        ++cls;
    const qsizetype capacity = cls < Classes ? ClassSize[cls] : least;
    Chunk *chunk = nullptr;
    Chunk *freed = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The chunk's own size when one is idle; else, when a new one would
        // pass what the pool keeps, one of the next size idle, when that is
        // at most twice as large; else a new one, for which those idle
        // longest make way.
        int from = cls;
        if (cls + 1 < Classes && m_idle[cls].empty() && !m_idle[cls + 1].empty()
            && ClassSize[cls + 1] <= 2 * ClassSize[cls] && m_outBytes + m_idleBytes + capacity > m_keptBytes)
            from = cls + 1;
        if (from < Classes && !m_idle[from].empty()) {
            chunk = m_idle[from].front();
            m_idle[from].pop_front();
            m_idleBytes -= chunk->capacity;
        } else if (capacity <= m_keptBytes) {
            freeIdleFor(capacity, freed);
        }
        m_outBytes += chunk ? chunk->capacity : capacity;
    }
    while (freed)
        destroy(std::exchange(freed, freed->next));
    if (!chunk) {
        try {
            chunk = make(capacity, cls < Classes ? cls : -1);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_outBytes -= capacity;
            throw;
        }
    }
    chunk->size = 0;
    chunk->next = nullptr;
    chunk->flow = flow;
    if (flow) {
        flow->ref();
        flow->charge(chunk->capacity);
    }
    return chunk;
}

void BufferPool::give(Chunk *chain)
{
    // What the chain charged, flow by flow (a chain is mostly one flow's).
    struct Credit
    {
        Flow *flow;
        qint64 bytes;
        int refs;
    };
    Credit credits[4];
    int creditCount = 0;
    std::vector<Credit> more;
    Chunk *freed = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        while (chain) {
            Chunk *const chunk = chain;
            chain = chain->next;
            if (Flow *const flow = chunk->flow) {
                Credit *c = nullptr;
                for (int k = 0; k < creditCount && !c; ++k)
                    c = credits[k].flow == flow ? &credits[k] : nullptr;
                for (size_t k = 0; k < more.size() && !c; ++k)
                    c = more[k].flow == flow ? &more[k] : nullptr;
                if (!c && creditCount < 4)
                    c = &(credits[creditCount++] = { flow, 0, 0 });
                if (!c)
                    c = &more.emplace_back(Credit { flow, 0, 0 });
                c->bytes += chunk->capacity;
                ++c->refs;
            }
            chunk->flow = nullptr;
            m_outBytes -= chunk->capacity;
            if (chunk->sizeClass >= 0 && chunk->capacity <= m_keptBytes)
                freeIdleFor(chunk->capacity, freed);
            if (chunk->sizeClass >= 0 && m_outBytes + m_idleBytes + chunk->capacity <= m_keptBytes) {
                chunk->next = nullptr;
                chunk->given = ++m_gives;
                m_idle[chunk->sizeClass].push_back(chunk);
                m_idleBytes += chunk->capacity;
            } else {
                chunk->next = freed;
                freed = chunk;
            }
        }
    }
    while (freed)
        destroy(std::exchange(freed, freed->next));
    // Credited once the memory is back, so a resumed reader finds it.
    const auto credit = [](const Credit &c) {
        c.flow->credit(c.bytes);
        for (int r = 0; r < c.refs; ++r)
            c.flow->unref();
    };
    for (int k = 0; k < creditCount; ++k)
        credit(credits[k]);
    for (const Credit &c : more)
        credit(c);
}

// Takes the chunks idle longest out of the pool until the chunks out and
// idle leave room for capacity bytes more within what the pool keeps, or
// none is idle; chains them onto freed, to be freed once the lock is let go.
void BufferPool::freeIdleFor(qsizetype capacity, Chunk *&freed)
{
    while (m_idleBytes > 0 && m_outBytes + m_idleBytes + capacity > m_keptBytes) {
        std::deque<Chunk *> *oldest = nullptr;
        for (auto &idle : m_idle) {
            if (!idle.empty() && (!oldest || idle.front()->given < oldest->front()->given))
                oldest = &idle;
        }
        Chunk *const old = oldest->front();
        oldest->pop_front();
        m_idleBytes -= old->capacity;
        old->next = freed;
        freed = old;
    }
}

qsizetype BufferPool::idleBytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleBytes;
}
