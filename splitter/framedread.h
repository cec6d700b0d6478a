#pragma once

#include "bufferpool.h"
#include "linespool.h"
#include "resultchannel.h"

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <vector>

class Flow;

// One file's whole lines of one read, in their order: bytes in a chain of
// pooled chunks (a line may run on from one chunk into the next), and the
// long lines that waited in a spool, each in its place among them.
struct LineBatch
{
    struct Spooled
    {
        qsizetype at = 0; // goes after this many bytes of the batch
        qint64 linesBefore = 0; // the lines in those bytes
        std::unique_ptr<LineSpool> spool;
    };

    Chunk *first = nullptr;
    Chunk *last = nullptr;
    qsizetype bytes = 0;
    qint64 lines = 0; // the spooled ones included
    std::vector<Spooled> spooled;
    // Where the date of each dated line goes, in the chunks: filled in by
    // the file's writer as it writes them, in the file's order, so the
    // dates in a file never go back however the lines were framed.
    std::vector<char *> dates;
    bool any = false;
    // The first of these lines is the lone "tdp end".
    bool tdpEndFirst = false;
    // Some line or block end came before the first of these lines in this
    // read: the file is opened afresh for it.
    bool reopen = false;

    // Room for at least need more bytes at the end of the last chunk (a new
    // chunk, of at least hint bytes, when it has less), charged to flow.
    char *room(BufferPool &pool, Flow *flow, qsizetype need, qsizetype hint)
    {
        if (!last || last->capacity - last->size < need)
            addChunk(pool, flow, qMax(need, hint));
        return last->data + last->size;
    }
    void commit(qsizetype length)
    {
        last->size += length;
        bytes += length;
    }
    // Appends length bytes, running on into new chunks as needed.
    void append(BufferPool &pool, Flow *flow, const char *data, qsizetype length, qsizetype hint);
    // Appends length bytes in one piece of one chunk; returns where they went.
    char *appendWhole(BufferPool &pool, Flow *flow, const char *data, qsizetype length, qsizetype hint);
    // Hands the chunks over (the batch is left without any).
    Chunk *takeChunks()
    {
        Chunk *c = first;
        first = last = nullptr;
        return c;
    }
    // Empty again; its chunks and spools go.
    void clear(BufferPool &pool);

private:
    void addChunk(BufferPool &pool, Flow *flow, qsizetype least);
};

// What framing one read (or one piece of a read) of one client gave: for
// each result file its lines, and what the rules that span clients need to
// know of them, so that they can be applied once per read and file.
struct FramedRead
{
    // Set where the answer is whatever came before this read.
    static constexpr int Before = -2;
    // The text of a date in a dated line.
    static constexpr qsizetype DateLength = 24;

    explicit FramedRead(BufferPool &buffers) : pool(buffers) { }
    ~FramedRead() { clear(); }
    FramedRead(const FramedRead &) = delete;
    FramedRead &operator=(const FramedRead &) = delete;

    BufferPool &pool;
    // Charged with the chunks framing takes; null for none.
    Flow *flow = nullptr;

    LineBatch batch[ChannelCount];
    int order[ChannelCount] = {}; // the files, in the order of their first line
    int files = 0;
    // Row activity, counted as if no line had come before the read; the
    // first line's channel (when nothing came before it in the read), whose
    // count is one less when the last line before the read was of it.
    int activity[ChannelCount] = {};
    int firstChannel = NoChannel;
    int rows[RowCount] = {}; // the rows of the read's lines, in the order of their first line
    int rowCount = 0;
    int lastChannel = Before; // the last line's channel after the read (NoChannel after a block end)
    int lastDestination = NoChannel; // the file of the read's last line
    bool anyLine = false;
    // Lines for each file that ended in this read but had been dropped on
    // the way (their spool failed): lost, as a line its file did not take.
    qint64 dropped[ChannelCount] = {};
    // A line of the channel was taken as it came, so its next lines can be
    // taken without the per-line checks.
    bool routed[ChannelCount] = {};
    // Bytes of the read that stood outside any block.
    qint64 outsideBytes = 0;
    // The bytes of its client's stream up to the end of those it was
    // framed from.
    quint64 streamEnd = 0;

    // Nothing for the rules: no line and no block end, so nothing shared
    // changes (a piece of a long line, bytes between blocks).
    bool isEmpty() const { return files == 0 && lastChannel == Before && !anyLine && !hasDropped(); }
    bool hasDropped() const
    {
        for (qint64 d : dropped)
            if (d)
                return true;
        return false;
    }
    // Empty again; its chunks and spools go.
    void clear();
};
