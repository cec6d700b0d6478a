#pragma once

#include <QtGlobal>

#include <deque>
#include <mutex>

class Flow;

// A piece of memory for bytes on their way from a socket to a file: a
// read's bytes as they came, or one file's whole lines of a read. The
// chunks of one file's lines are chained in their order.
struct Chunk
{
    char *data = nullptr;
    qsizetype size = 0; // bytes in use, from data
    qsizetype capacity = 0;
    Chunk *next = nullptr;
    // Charged with the capacity while the chunk is out, and referred to.
    Flow *flow = nullptr;
    int sizeClass = -1; // -1: made for one use, freed when given back
    quint64 given = 0; // when it went idle, in the pool's count of gives
};

// Chunks of a few fixed sizes, used again and again: memory a burst took is
// kept for the next one rather than freed and faulted back. The chunks out
// and idle together stay within what the pool keeps, or within what is out
// when more is: beyond it, the chunks idle longest are freed, whatever
// their size, so sizes no longer asked for do not crowd out those in use,
// and idle memory never adds to a peak of memory in use. Any thread takes
// and gives.
class BufferPool
{
public:
    static constexpr int Classes = 6;
    static constexpr qsizetype ClassSize[Classes] = { 2 << 10, 16 << 10, 128 << 10, 256 << 10, 512 << 10, 1 << 20 };

    // keptBytes: how much memory, out and idle, is kept for later.
    explicit BufferPool(qsizetype keptBytes);
    // Every chunk taken has been given back.
    ~BufferPool();
    BufferPool(const BufferPool &) = delete;
    BufferPool &operator=(const BufferPool &) = delete;

    // An empty chunk of at least least bytes, charged to flow (when not
    // null). Throws std::bad_alloc when memory cannot be had.
    Chunk *take(qsizetype least, Flow *flow);
    // Gives back chain and every chunk chained after it, crediting their
    // flows.
    void give(Chunk *chain);

    qsizetype idleBytes() const;

private:
    static Chunk *make(qsizetype capacity, int sizeClass);
    static void destroy(Chunk *chunk);
    void freeIdleFor(qsizetype capacity, Chunk *&freed);

    const qsizetype m_keptBytes;
    // Held alone: flows are credited once it is let go.
    mutable std::mutex m_mutex;
    std::deque<Chunk *> m_idle[Classes];
    qsizetype m_idleBytes = 0;
    qsizetype m_outBytes = 0; // of the chunks taken and not yet given back
    quint64 m_gives = 0;
};
