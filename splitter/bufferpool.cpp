#include "bufferpool.h"

#include "flowbound.h"

#include <cstdlib>
#include <new>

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
    Chunk *chunk = nullptr;
    if (cls < Classes) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle[cls].empty()) {
                chunk = m_idle[cls].back();
                m_idle[cls].pop_back();
                m_idleBytes -= chunk->capacity;
            }
        }
        if (!chunk)
            chunk = make(ClassSize[cls], cls);
    } else {
        chunk = make(least, -1);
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
    while (chain) {
        Chunk *const chunk = chain;
        chain = chain->next;
        Flow *const flow = chunk->flow;
        const qsizetype capacity = chunk->capacity;
        chunk->flow = nullptr;
        chunk->next = nullptr;
        bool kept = false;
        if (chunk->sizeClass >= 0) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_idleBytes + capacity <= m_keptBytes) {
                m_idle[chunk->sizeClass].push_back(chunk);
                m_idleBytes += capacity;
                kept = true;
            }
        }
        if (!kept)
            destroy(chunk);
        // Credited once the memory is back, so a resumed reader finds it.
        if (flow) {
            flow->credit(capacity);
            flow->unref();
        }
    }
}

qsizetype BufferPool::idleBytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_idleBytes;
}
