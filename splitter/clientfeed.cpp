#include "clientfeed.h"

#include "bufferpool.h"
#include "bytescan.h"
#include "clientframer.h"
#include "framedread.h"
#include "iopool.h"
#include "tracesplitter.h"

#include <asio/post.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <new>

namespace {
// The most pieces a read is framed in at once.
constexpr int MostPieces = 4;
// A client streams while its reads come this full; it stops after this many
// reads in a row that do not.
constexpr qint64 StreamingRead = 64 * 1024;
constexpr int StreamingEnds = 8;
// Pieces that frame slower than this (bytes a microsecond: date lines,
// lines whose own bytes decide their file) stay home: the client's reads
// are framed on its own loop, where they hold back no other client's.
constexpr qint64 SlowFraming = 500;
// Reads whose lines are this long on the mean stay home too: 40-byte lines
// frame at 2,500 to 4,700 B/us, so one loop frames such a read in about the
// time the socket takes to fill the next, and pieces would only add
// hand-overs and other cores' cache misses to the CPU a byte costs, a third
// more. Short lines (8 bytes: 400 to 1,500 B/us) go out in pieces. Told by
// the lines, not by a clock, so a busy machine does not change the choice.
constexpr qint64 QuickLineLength = 24;
}

// The client's entries on their way to the rules, in the client's order: a
// read framed here is ready at once; a piece framed on another loop
// becomes ready when done. Whoever finds the first entry ready gives it and
// every ready one after it, one thread at a time, so they reach the rules'
// strand in order. Shared with the pieces under way, which may outlive the
// feed.
struct ClientFeed::Order
{
    struct Entry
    {
        std::unique_ptr<FramedRead> read;
        bool ready = false;
        bool end = false;
        std::unique_ptr<ClientFramer> framer;
        std::function<void()> given;
        std::function<void()> applied;
    };

    Order(TraceSplitter &owner, quint64 id) : splitter(owner), client(id) { }

    // An entry at the end of the line; its number.
    quint64 add(Entry entry)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
        return first + entries.size() - 1;
    }
    // The parts of one read (its head, its pieces, its tail) wait for each
    // other and go to the rules in one turn: one job for each file.
    struct Group
    {
        quint64 from = 0;
        quint64 to = 0; // the entries [from, to)
        std::atomic<int> left { 0 }; // pieces not yet framed, and the read's own hold
    };
    // A piece of the group framed: its read goes into its entry.
    void framed(Group &group, quint64 number, std::unique_ptr<FramedRead> read)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            entries[size_t(number - first)].read = std::move(read);
        }
        done(group);
    }
    // One part of the group is done; the last makes every entry of it ready.
    void done(Group &group)
    {
        if (group.left.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (quint64 n = group.from; n < group.to; ++n)
                entries[size_t(n - first)].ready = true;
        }
        give();
    }
    void give()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (giving)
            return;
        giving = true;
        while (!entries.empty() && entries.front().ready) {
            // Every entry ready goes in one turn of the rules.
            std::vector<Entry> batch;
            while (!entries.empty() && entries.front().ready) {
                batch.push_back(std::move(entries.front()));
                entries.pop_front();
                ++first;
            }
            lock.unlock();
            giveToRules(std::move(batch));
            lock.lock();
        }
        giving = false;
    }
    void giveToRules(std::vector<Entry> batch)
    {
        TraceSplitter &s = splitter;
        std::vector<std::function<void()>> given;
        for (Entry &e : batch) {
            if (e.given)
                given.push_back(std::move(e.given));
            if (e.end) {
                if (e.framer)
                    e.framer->addOutsideBytes(pieceOutside.exchange(0, std::memory_order_relaxed));
            } else if (e.read && e.read->isEmpty()) {
                s.recycle(std::move(e.read));
            }
        }
        s.inRules([&s, client = client, batch = std::move(batch)]() mutable {
            for (Entry &e : batch) {
                if (e.end) {
                    // A half line ends with its connection: glued to the next
                    // bytes of another client it would corrupt that line.
                    e.framer->end();
                    e.framer.reset();
                    s.m_rules.close(client, std::move(e.applied));
                    if (s.m_observer)
                        s.m_observer(TraceSplitter::Applied::Close, client, 0);
                } else if (e.read) {
                    s.m_rules.apply(client, *e.read);
                    if (s.m_observer)
                        s.m_observer(TraceSplitter::Applied::Lines, client, e.read->streamEnd);
                    s.recycle(std::move(e.read));
                }
            }
            s.m_rules.flush();
        });
        for (const auto &g : given)
            g();
    }

    TraceSplitter &splitter;
    const quint64 client;
    // Bytes outside any block that the pieces met, for the client's notice.
    std::atomic<qint64> pieceOutside { 0 };
    // A piece could not be framed (no memory): the client is to be ended.
    std::atomic<bool> failed { false };
    // How fast the last piece framed, in bytes a microsecond (0: not yet).
    std::atomic<qint64> framingRate { 0 };
    // The mean length of a line in the last large read or piece framed (0:
    // not yet).
    std::atomic<qint64> lineLength { 0 };
    void noteLines(qint64 bytes, const FramedRead &read)
    {
        qint64 lines = 0;
        for (const LineBatch &b : read.batch)
            lines += b.lines;
        lineLength.store(bytes / qMax<qint64>(1, lines), std::memory_order_relaxed);
    }
    // Held alone, never while giving: no other lock is taken under it.
    std::mutex mutex;
    std::deque<Entry> entries;
    quint64 first = 0; // the number of entries.front()
    bool giving = false;
};

ClientFeed::ClientFeed(TraceSplitter &splitter, quint64 client)
    : m_splitter(splitter), m_client(client), m_flow(splitter.m_bound.open()),
      m_framer(std::make_unique<ClientFramer>(splitter.m_settings, splitter.lineHoldLimit())),
      m_order(std::make_shared<Order>(splitter, client))
{
    m_splitter.inRules([&s = m_splitter, client] {
        s.m_rules.connect(client);
        if (s.m_observer)
            s.m_observer(TraceSplitter::Applied::Connect, client, 0);
    });
}

ClientFeed::~ClientFeed()
{
    // Not ended: the client goes without an end (the receiver stops), and
    // its framer, with any unfinished line, goes with it.
    stopStreaming();
    release();
}

void ClientFeed::release()
{
    if (m_space)
        m_splitter.m_buffers.give(std::exchange(m_space, nullptr));
}

bool ClientFeed::isSpooling() const
{
    return m_framer && m_framer->isSpooling();
}

bool ClientFeed::framesSlowly() const
{
    const qint64 rate = m_order->framingRate.load(std::memory_order_relaxed);
    return rate > 0 && rate < SlowFraming;
}

bool ClientFeed::framesQuickly() const
{
    return m_order->lineLength.load(std::memory_order_relaxed) >= QuickLineLength;
}

char *ClientFeed::space(qint64 *size, std::function<void()> resume)
{
    *size = 0;
    if (m_ended)
        return nullptr;
    // A piece of an earlier read could not be had in memory.
    if (m_order->failed.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    const qint64 n = m_flow->nextRead(std::move(resume));
    if (n <= 0)
        return nullptr;
    if (m_space && m_space->capacity < n)
        release();
    if (!m_space)
        m_space = m_splitter.m_buffers.take(n, nullptr);
    *size = n;
    return m_space->data;
}

void ClientFeed::received(qint64 count)
{
    if (count <= 0) {
        release(); // nothing came: the room goes back while the client waits
        return;
    }
    if (m_ended || !m_space)
        return;
    m_splitter.m_bytesReceived.fetch_add(count, std::memory_order_relaxed);
    m_received += quint64(count);
    noteStreaming(count);
    Chunk *raw = std::exchange(m_space, nullptr);
    // A large read has its middle framed in pieces on other loops; fewer
    // bytes would cost more in hand-overs than framing them here.
    const bool large = count >= m_splitter.leastPiece();
    if (!(large && frameInPieces(raw, count))) {
        const auto began = std::chrono::steady_clock::now();
        frameHere(raw->data, raw->data + count, m_received);
        // How fast a large read framed here tells whether its pieces may go
        // elsewhere again.
        if (large) {
            const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - began)
                                  .count();
            m_order->framingRate.store(count / qMax<qint64>(1, us), std::memory_order_relaxed);
        }
        m_splitter.m_buffers.give(raw);
    }
}

void ClientFeed::received(const char *data, qint64 count)
{
    while (count > 0 && !m_ended) {
        const qint64 n = qMin(count, FlowLimits::MaxRead);
        if (!m_space || m_space->capacity < n) {
            release();
            m_space = m_splitter.m_buffers.take(n, nullptr);
        }
        std::memcpy(m_space->data, data, size_t(n));
        received(n);
        data += n;
        count -= n;
    }
}

quint64 ClientFeed::frameHere(const char *p, const char *end, quint64 streamEnd, bool ready)
{
    std::unique_ptr<FramedRead> read = m_splitter.takeRead(m_flow.get());
    m_framer->frame(p, end, *read);
    if (end - p >= m_splitter.leastPiece())
        m_order->noteLines(end - p, *read);
    read->streamEnd = streamEnd;
    if (read->isEmpty() && ready) {
        m_splitter.recycle(std::move(read));
        return 0;
    }
    Order::Entry e;
    e.read = std::move(read);
    e.ready = ready;
    const quint64 number = m_order->add(std::move(e));
    if (ready)
        m_order->give();
    return number;
}

// The head of the read, up to its first line feed inside a block, and its
// tail, after its last, are framed here with the client's framer; the
// middle starts and ends inside a block with no line unfinished, so pieces
// of it cut after line feeds inside blocks frame on their own, with fresh
// framers, on other loops. Every delimiter toggles the block state, so the
// state at each cut is known from the delimiters before it. False when the
// read has no such middle: it is framed here whole.
// Whether the client streams (its reads come full), for the loops' count.
void ClientFeed::noteStreaming(qint64 count)
{
    IoPool *pool = m_splitter.m_pool;
    if (!pool)
        return;
    if (m_loop < 0)
        m_loop = IoPool::currentIndex();
    if (m_loop < 0)
        return;
    if (count >= StreamingRead) {
        m_thinReads = 0;
        if (!std::exchange(m_streaming, true))
            pool->streaming(m_loop, 1);
    } else if (m_streaming && ++m_thinReads >= StreamingEnds) {
        m_streaming = false;
        pool->streaming(m_loop, -1);
    }
}

void ClientFeed::stopStreaming()
{
    if (std::exchange(m_streaming, false) && m_splitter.m_pool)
        m_splitter.m_pool->streaming(m_loop, -1);
}

bool ClientFeed::frameInPieces(Chunk *raw, qint64 count)
{
    IoPool *pool = m_splitter.m_pool;
    // A client whose lines frame slowly, or are long enough to frame as
    // quickly as they come, frames at home, but for what the end of the run
    // takes in: then nobody else is served any more.
    const bool closing = m_splitter.isClosing();
    if ((framesSlowly() || framesQuickly()) && !closing)
        return false;
    // The loops where no other client streams take the pieces; without
    // any, the read is framed here.
    int targets[MostPieces];
    int targetCount = 0;
    if (pool && pool->size() > 1) {
        const int here = qMax(IoPool::currentIndex(), 0);
        for (int k = 1; k < pool->size() && targetCount < MostPieces; ++k) {
            const int loop = (here + k) % pool->size();
            if (closing || pool->streamingOn(loop) == 0)
                targets[targetCount++] = loop;
        }
        if (targetCount == 0)
            return false;
    }
    const char delimiter = char(m_splitter.m_settings.delimiter);
    const char *const begin = raw->data;
    const char *const end = begin + count;
    // Where each part ends in the client's stream.
    const quint64 base = m_received - quint64(count);
    const auto at = [base, begin](const char *p) { return base + quint64(p - begin); };

    // The head: up to the first line feed inside a block.
    bool in = m_framer->inBlock();
    const char *headEnd = nullptr;
    for (const char *p = begin; p < end;) {
        const char *s = findEither(p, end, delimiter, '\n');
        if (s == end)
            break;
        if (*s == delimiter)
            in = !in;
        else if (in) {
            headEnd = s + 1;
            break;
        }
        p = s + 1;
    }
    const qint64 leastPiece = m_splitter.leastPiece();
    if (!headEnd || end - headEnd < leastPiece)
        return false;

    // The cuts of the middle: at even shares of what follows the head, each
    // moved on to the next line feed inside a block; the block state at
    // the end comes of the delimiters of the whole read.
    const qint64 most = pool && pool->size() > 1 ? targetCount : MostPieces;
    const int wanted = int(qBound<qint64>(1, (end - headEnd) / leastPiece, most));
    const char *cuts[MostPieces + 1];
    int cutCount = 0;
    in = true;
    const char *p = headEnd;
    const qint64 share = (end - headEnd) / wanted;
    for (int k = 1; k < wanted && p < end; ++k) {
        const char *target = qMax(p, headEnd + k * share);
        if (countByte(p, target, delimiter) % 2)
            in = !in;
        p = target;
        while (p < end) {
            const char *s = findEither(p, end, delimiter, '\n');
            p = s == end ? end : s + 1;
            if (s == end)
                break;
            if (*s == delimiter)
                in = !in;
            else if (in) {
                cuts[cutCount++] = p;
                break;
            }
        }
    }
    if (countByte(p, end, delimiter) % 2)
        in = !in;
    // The tail: after the last line feed inside a block, looking back from
    // the end with the state there.
    const char *tail = nullptr;
    for (const char *q = end; q > headEnd;) {
        const char *s = findLastEither(headEnd, q, delimiter, '\n');
        if (!s)
            break;
        if (*s == delimiter) {
            in = !in; // the state before the delimiter
        } else if (in) {
            tail = s + 1;
            break;
        }
        q = s;
    }
    if (!tail)
        return false; // no line feed inside a block after the head
    while (cutCount > 0 && cuts[cutCount - 1] >= tail)
        --cutCount;
    cuts[cutCount++] = tail;

    // The head now; the pieces in line behind it, framed elsewhere; the tail
    // here, in line behind them; all of them ready once the last is done.
    // The buffer goes back with the last piece.
    auto group = std::make_shared<Order::Group>();
    group->left.store(cutCount + 1, std::memory_order_relaxed);
    group->from = frameHere(begin, headEnd, at(headEnd), false);
    if (!m_framer->isClean()) {
        // Cannot be after a line feed inside a block; framed here all the same.
        group->to = frameHere(headEnd, end, at(end), false) + 1;
        group->left.store(1, std::memory_order_relaxed);
        m_order->done(*group);
        m_splitter.m_buffers.give(raw);
        return true;
    }
    raw->flow = m_flow.get();
    m_flow->ref();
    m_flow->charge(raw->capacity);
    // The read's buffer, while a piece is framed from it.
    struct Raw
    {
        BufferPool *buffers;
        Chunk *chunk;
        ~Raw() { buffers->give(chunk); }
    };
    auto pieces = std::make_shared<Raw>();
    pieces->buffers = &m_splitter.m_buffers;
    pieces->chunk = raw;
    const char *from = headEnd;
    for (int k = 0; k < cutCount; ++k) {
        Order::Entry e;
        const quint64 number = m_order->add(std::move(e));
        const char *to = cuts[k];
        auto frame = [order = m_order, &splitter = m_splitter, flow = m_flow, pieces, group, from, to, number,
                      streamEnd = at(to)] {
            std::unique_ptr<FramedRead> read;
            try {
                read = splitter.takeRead(flow.get());
                ClientFramer framer(splitter.m_settings, splitter.lineHoldLimit(), ClientFramer::Kind::Piece);
                const auto began = std::chrono::steady_clock::now();
                framer.frame(from, to, *read);
                const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - began)
                                      .count();
                order->framingRate.store((to - from) / qMax<qint64>(1, us), std::memory_order_relaxed);
                order->noteLines(to - from, *read);
                read->streamEnd = streamEnd;
                if (read->outsideBytes)
                    order->pieceOutside.fetch_add(read->outsideBytes, std::memory_order_relaxed);
            } catch (const std::bad_alloc &) {
                // Its lines are lost; the client is ended at its next read,
                // and what comes after the piece still reaches the rules.
                read.reset();
                order->failed.store(true, std::memory_order_relaxed);
            }
            order->framed(*group, number, std::move(read));
        };
        bool posted = false;
        if (pool && pool->size() > 1) {
            try {
                asio::post(pool->context(targets[k % targetCount]), std::move(frame));
                posted = true;
            } catch (const std::bad_alloc &) {
            }
        }
        if (!posted)
            frame();
        from = to;
    }
    group->to = frameHere(tail, end, at(end), false) + 1;
    m_order->done(*group);
    return true;
}

void ClientFeed::afterGiven(std::function<void()> given)
{
    // An entry of nothing but the callback, in line behind the reads.
    Order::Entry e;
    e.ready = true;
    e.given = std::move(given);
    m_order->add(std::move(e));
    m_order->give();
}

void ClientFeed::ended(std::function<void()> given, std::function<void()> applied)
{
    if (m_ended)
        return;
    m_ended = true;
    stopStreaming();
    release();
    Order::Entry e;
    e.ready = true;
    e.end = true;
    e.framer = std::move(m_framer);
    e.given = std::move(given);
    e.applied = std::move(applied);
    m_order->add(std::move(e));
    m_order->give();
}
