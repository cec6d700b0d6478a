// The bound on bytes on their way to the files: a connection that holds
// nothing always reads, however full the bound, but only a few lines' worth
// when it is full, so many newcomers pass it by little; one over its share waits
// for its own bytes to be written and is resumed by that, once; the shares
// follow how many connections hold something; no resume is ever lost.
#include "bufferpool.h"
#include "flowbound.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class TestFlowBound : public QObject
{
    Q_OBJECT
private slots:
    void holdingNothingAlwaysReads();
    void overItsShareWaitsForItsOwnBytes();
    void sharesFollowTheFlowsHolding_data();
    void sharesFollowTheFlowsHolding();
    void chunksChargeAndCreditTheirFlow();
    void idleLongestGoesFirst();
    void noResumeIsLost();
    void outAndIdleStayWithinWhatIsKept();
};

namespace {
// A flow's next read, and whether its resume ran since.
struct Reader
{
    explicit Reader(FlowBound &bound) : flow(bound.open()) { }
    qint64 next()
    {
        return flow->nextRead([this] { resumed.fetch_add(1); });
    }
    FlowRef flow;
    std::atomic<int> resumed { 0 };
};
}

void TestFlowBound::holdingNothingAlwaysReads()
{
    FlowBound bound;
    // Streamers fill the bound, each within its share.
    std::vector<std::unique_ptr<Reader>> streamers;
    for (int i = 0; i < 4; ++i) {
        streamers.push_back(std::make_unique<Reader>(bound));
        streamers.back()->flow->charge(FlowLimits::Total / 4);
    }
    QCOMPARE(bound.held(), FlowLimits::Total);
    for (auto &s : streamers)
        QCOMPARE(s->next(), qint64(0));
    // A lone line's connection holds nothing: it reads at once, a few
    // lines' worth, and so does every other newcomer.
    Reader lone(bound);
    QCOMPARE(lone.next(), FlowLimits::FewRead);
    std::vector<std::unique_ptr<Reader>> newcomers;
    for (int i = 0; i < 16; ++i) {
        newcomers.push_back(std::make_unique<Reader>(bound));
        QCOMPARE(newcomers.back()->next(), FlowLimits::FewRead);
    }
    for (auto &s : streamers)
        s->flow->credit(FlowLimits::Total / 4);
    // With the bound free again, a full read.
    QVERIFY(lone.next() > FlowLimits::FewRead);
}

void TestFlowBound::overItsShareWaitsForItsOwnBytes()
{
    FlowBound bound;
    Reader a(bound);
    Reader b(bound);
    a.flow->charge(FlowLimits::MaxShare);
    b.flow->charge(FlowLimits::MaxShare);
    QCOMPARE(a.next(), qint64(0));
    // Another's bytes written do not resume it: it waits for its own.
    b.flow->credit(FlowLimits::MaxShare);
    QCOMPARE(a.resumed.load(), 0);
    // Its own credit resumes it, once, even when more credits follow.
    a.flow->credit(FlowLimits::MaxShare / 2);
    QCOMPARE(a.resumed.load(), 1);
    a.flow->credit(FlowLimits::MaxShare / 2);
    QCOMPARE(a.resumed.load(), 1);
    QVERIFY(a.next() > 0);
    QCOMPARE(bound.held(), qint64(0));
    QCOMPARE(bound.active(), 0);
}

void TestFlowBound::sharesFollowTheFlowsHolding_data()
{
    QTest::addColumn<int>("holding");
    QTest::addColumn<qint64>("share");
    QTest::addColumn<qint64>("read");
    QTest::newRow("one streamer") << 1 << FlowLimits::MaxShare << FlowLimits::MaxRead;
    QTest::newRow("16 streamers") << 16 << FlowLimits::Total / 16 << FlowLimits::Total / 16 / 4;
    QTest::newRow("64 streamers") << 64 << FlowLimits::Total / 64 << FlowLimits::Total / 64 / 4;
    QTest::newRow("a crowd of streamers") << 600 << FlowLimits::MinShare << FlowLimits::FewRead;
}

void TestFlowBound::sharesFollowTheFlowsHolding()
{
    QFETCH(int, holding);
    QFETCH(qint64, share);
    QFETCH(qint64, read);
    FlowBound bound;
    constexpr qint64 Streaming = FlowLimits::ActiveAbove + 1;
    std::vector<std::unique_ptr<Reader>> flows;
    for (int i = 0; i < holding; ++i) {
        flows.push_back(std::make_unique<Reader>(bound));
        flows.back()->flow->charge(Streaming);
    }
    // Idle connections hold nothing, trickling ones a few lines: neither
    // takes a part of the bound.
    std::vector<std::unique_ptr<Reader>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Reader>(bound));
        if (i % 2)
            idle.back()->flow->charge(2048);
    }
    QCOMPARE(bound.active(), holding);
    QCOMPARE(bound.share(), share);
    QCOMPARE(flows.front()->next(), read);
    for (auto &f : flows)
        f->flow->credit(Streaming);
    for (int i = 1; i < 200; i += 2)
        idle[size_t(i)]->flow->credit(2048);
    QCOMPARE(bound.active(), 0);
    QCOMPARE(bound.held(), qint64(0));
}

void TestFlowBound::chunksChargeAndCreditTheirFlow()
{
    FlowBound bound;
    BufferPool pool(2 * 1024 * 1024);
    Reader r(bound);
    Chunk *a = pool.take(40, r.flow.get());
    Chunk *b = pool.take(900 * 1024, r.flow.get());
    QCOMPARE(a->capacity, BufferPool::ClassSize[0]);
    QCOMPARE(b->capacity, BufferPool::ClassSize[BufferPool::Classes - 1]);
    QCOMPARE(r.flow->held(), a->capacity + b->capacity);
    a->next = b;
    pool.give(a);
    QCOMPARE(r.flow->held(), qint64(0));
    QCOMPARE(bound.held(), qint64(0));
    // Kept for the next use, within what the pool keeps.
    QCOMPARE(pool.idleBytes(), BufferPool::ClassSize[0] + BufferPool::ClassSize[BufferPool::Classes - 1]);
    Chunk *again = pool.take(100, nullptr);
    QCOMPARE(again->capacity, BufferPool::ClassSize[0]);
    QCOMPARE(pool.idleBytes(), BufferPool::ClassSize[BufferPool::Classes - 1]);
    // Beyond a class, a chunk made for one use.
    Chunk *large = pool.take(3 * 1024 * 1024, nullptr);
    QCOMPARE(large->capacity, qsizetype(3 * 1024 * 1024));
    pool.give(large);
    pool.give(again);
    QCOMPARE(pool.idleBytes(), BufferPool::ClassSize[0] + BufferPool::ClassSize[BufferPool::Classes - 1]);
}

// What the pool keeps is what was given back last, whatever its size: a
// burst of large reads long over does not leave the chunks in use now to be
// freed and made again at every give.
void TestFlowBound::idleLongestGoesFirst()
{
    const qsizetype large = BufferPool::ClassSize[BufferPool::Classes - 1];
    const qsizetype small = BufferPool::ClassSize[0];
    BufferPool pool(large);
    pool.give(pool.take(large, nullptr));
    QCOMPARE(pool.idleBytes(), large);
    // Two small ones come back: the large one, idle longest, makes way.
    Chunk *a = pool.take(small, nullptr);
    Chunk *b = pool.take(small, nullptr);
    pool.give(a);
    QCOMPARE(pool.idleBytes(), small);
    pool.give(b);
    QCOMPARE(pool.idleBytes(), 2 * small);
    // Both are used again, the one given first first.
    Chunk *again = pool.take(small, nullptr);
    QCOMPARE(again, a);
    pool.give(again);
    // A chunk larger than all the pool keeps goes, and leaves the rest.
    BufferPool tight(small);
    tight.give(tight.take(small, nullptr));
    tight.give(tight.take(large, nullptr));
    QCOMPARE(tight.idleBytes(), small);
}

// Idle chunks never add to a peak of chunks in use: the pool keeps chunks
// out and idle together within its bound, and a chunk of the next size,
// when that is at most twice as large, stands in for a new one beyond it.
void TestFlowBound::outAndIdleStayWithinWhatIsKept()
{
    const qsizetype half = BufferPool::ClassSize[4];
    const qsizetype quarter = BufferPool::ClassSize[3];
    const qsizetype small = BufferPool::ClassSize[1];
    QCOMPARE(half, 2 * quarter);
    BufferPool pool(2 * half);
    Chunk *a = pool.take(half, nullptr);
    Chunk *b = pool.take(half, nullptr);
    pool.give(a);
    QCOMPARE(pool.idleBytes(), half);
    // Out and idle fill the bound: a new small chunk has the idle one go.
    Chunk *c = pool.take(small, nullptr);
    QCOMPARE(c->capacity, small);
    QCOMPARE(pool.idleBytes(), qsizetype(0));
    pool.give(c);
    pool.give(b);
    QCOMPARE(pool.idleBytes(), half + small);
    // Within the bound a chunk of the size asked for is made...
    Chunk *d = pool.take(quarter, nullptr);
    QCOMPARE(d->capacity, quarter);
    pool.give(d);
    QCOMPARE(pool.idleBytes(), half + small + quarter);
    // ...and beyond it the one idle of twice the size serves.
    BufferPool tight(half + small);
    Chunk *e = tight.take(half, nullptr);
    tight.give(e);
    Chunk *f = tight.take(quarter, nullptr);
    QCOMPARE(f, e);
    QCOMPARE(f->capacity, half);
    QCOMPARE(tight.idleBytes(), qsizetype(0));
    tight.give(f);
    // Never more than twice: a smaller chunk is made, the large one goes.
    const qsizetype eighth = BufferPool::ClassSize[2];
    Chunk *g = tight.take(eighth, nullptr);
    QCOMPARE(g->capacity, eighth);
    QCOMPARE(tight.idleBytes(), qsizetype(0));
    tight.give(g);
}

// A reader that parks while a writer thread credits its bytes: every park
// is followed by a resume, so the reader never waits for good.
void TestFlowBound::noResumeIsLost()
{
    FlowBound bound(256 * 1024);
    FlowRef flow = bound.open();
    std::atomic<qint64> inFlight { 0 };
    std::atomic<bool> done { false };
    std::atomic<int> parked { 0 };
    std::atomic<int> resumes { 0 };
    std::thread writer([&] {
        while (!done.load()) {
            const qint64 n = inFlight.exchange(0);
            if (n > 0)
                flow->credit(n);
            else
                std::this_thread::yield();
        }
    });
    int reads = 0;
    while (reads < 20000) {
        std::atomic<bool> resumed { false };
        const qint64 size = flow->nextRead([&] {
            resumes.fetch_add(1);
            resumed.store(true);
        });
        if (size == 0) {
            parked.fetch_add(1);
            QTRY_VERIFY_WITH_TIMEOUT(resumed.load(), 10000);
            continue;
        }
        flow->charge(size);
        inFlight.fetch_add(size);
        ++reads;
    }
    done.store(true);
    writer.join();
    flow->credit(inFlight.exchange(0));
    QCOMPARE(resumes.load(), parked.load());
    QCOMPARE(bound.held(), qint64(0));
}

QTEST_GUILESS_MAIN(TestFlowBound)
#include "tst_flowbound.moc"
