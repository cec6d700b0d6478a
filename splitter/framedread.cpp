#include "framedread.h"

void LineBatch::addChunk(BufferPool &pool, Flow *flow, qsizetype least)
{
    Chunk *chunk = pool.take(least, flow);
    if (last)
        last->next = chunk;
    else
        first = chunk;
    last = chunk;
}

void LineBatch::append(BufferPool &pool, Flow *flow, const char *data, qsizetype length, qsizetype hint)
{
    while (length > 0) {
        if (!last || last->size == last->capacity)
            addChunk(pool, flow, qMax(length, hint));
        const qsizetype n = qMin(length, last->capacity - last->size);
        std::memcpy(last->data + last->size, data, size_t(n));
        commit(n);
        data += n;
        length -= n;
    }
}

char *LineBatch::appendWhole(BufferPool &pool, Flow *flow, const char *data, qsizetype length, qsizetype hint)
{
    char *at = room(pool, flow, length, hint);
    std::memcpy(at, data, size_t(length));
    commit(length);
    return at;
}

void LineBatch::clear(BufferPool &pool)
{
    if (first)
        pool.give(takeChunks());
    bytes = 0;
    lines = 0;
    spooled.clear();
    dates.clear();
    any = tdpEndFirst = reopen = false;
}

void FramedRead::clear()
{
    for (LineBatch &b : batch)
        b.clear(pool);
    files = 0;
    for (int &a : activity)
        a = 0;
    firstChannel = NoChannel;
    rowCount = 0;
    lastChannel = Before;
    lastDestination = NoChannel;
    anyLine = false;
    for (bool &r : routed)
        r = false;
    for (qint64 &n : dropped)
        n = 0;
    outsideBytes = 0;
}
