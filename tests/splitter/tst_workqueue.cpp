// The queue-and-worker under the file writer and the diagnostics: messages
// handled in order on one thread, flush and stop in line with them, a bound
// that push waits at and offer leaves to its caller, and a lone message
// whose caller does its work while the worker sleeps.

#include "workqueue.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

// Notes what it is told; a gate, when closed, holds the worker inside
// handle until it is opened.
struct Recorder
{
    using Queue = WorkQueue<int, Recorder>;

    void handle(Queue::Kind kind, int &message, bool)
    {
        if (gateClosed) {
            inside.set_value();
            gate.get_future().wait();
            gateClosed = false;
        }
        handled.push_back({ kind, message });
        threads.push_back(std::this_thread::get_id());
    }
    void finished(Queue::Kind kind, int &) { finishedKinds.push_back(kind); }

    struct Told
    {
        Queue::Kind kind;
        int message;
    };
    std::vector<Told> handled;
    std::vector<Queue::Kind> finishedKinds;
    std::vector<std::thread::id> threads;
    bool gateClosed = false;
    std::promise<void> inside;
    std::promise<void> gate;
};
using Queue = Recorder::Queue;
}

class TestWorkQueue : public QObject
{
    Q_OBJECT
private slots:
    void workInOrderOnOneThread();
    void flushWaitsForWhatCameBefore();
    void stopHandlesEverythingFirst();
    void nothingQueuedStartsNoThread();
    void startedEarlyStopsAlone();
    void pushWaitsForRoom();
    void offerLeavesTheFullQueueToItsCaller();
    void nothingQueuedAfterStop();
    void handledHereOnlyWhileTheWorkerSleeps();
    void queuedMeanwhileWaitsBehindWhatIsHandledHere();
};

void TestWorkQueue::workInOrderOnOneThread()
{
    Recorder r;
    {
        Queue q(r);
        for (int k = 0; k < 1000; ++k)
            QVERIFY(q.push(k, 16));
        QVERIFY(q.flush());
        QCOMPARE(int(r.handled.size()), 1001);
    }
    for (int k = 0; k < 1000; ++k) {
        QCOMPARE(r.handled[size_t(k)].kind, Queue::Kind::Work);
        QCOMPARE(r.handled[size_t(k)].message, k);
    }
    QCOMPARE(r.handled[1000].kind, Queue::Kind::Flush);
    QCOMPARE(r.handled.back().kind, Queue::Kind::Stop);
    QCOMPARE(r.finishedKinds.size(), r.handled.size());
    for (const std::thread::id &id : r.threads) {
        QCOMPARE(id, r.threads.front());
        QVERIFY(id != std::this_thread::get_id());
    }
}

void TestWorkQueue::flushWaitsForWhatCameBefore()
{
    Recorder r;
    Queue q(r);
    r.gateClosed = true;
    QVERIFY(q.push(1, 16));
    r.inside.get_future().wait();
    // The worker is held inside the first message: a flush cannot be
    // reached, and a flush that does not wait says so.
    QVERIFY(!q.flush(0ms));
    QVERIFY(q.push(2, 16));
    r.gate.set_value();
    QVERIFY(q.flush());
    QVERIFY(q.locked([&r] { return r.handled.size() >= 3; }));
    QCOMPARE(r.handled[0].message, 1);
    QCOMPARE(r.handled[1].kind, Queue::Kind::Flush);
    QCOMPARE(r.handled[2].message, 2);
}

void TestWorkQueue::stopHandlesEverythingFirst()
{
    Recorder r;
    Queue q(r);
    r.gateClosed = true;
    for (int k = 0; k < 5; ++k)
        QVERIFY(q.push(k, 16));
    r.inside.get_future().wait();
    std::thread opener([&r] { r.gate.set_value(); });
    QVERIFY(q.stop());
    opener.join();
    QCOMPARE(int(r.handled.size()), 6);
    for (int k = 0; k < 5; ++k)
        QCOMPARE(r.handled[size_t(k)].message, k);
    QCOMPARE(r.handled[5].kind, Queue::Kind::Stop);
    QVERIFY(q.isStopping());
}

void TestWorkQueue::nothingQueuedStartsNoThread()
{
    Recorder r;
    {
        Queue q(r);
        QVERIFY(q.flush(0ms));
        QVERIFY(q.stop(0ms));
    }
    QVERIFY(r.handled.empty());
}

void TestWorkQueue::startedEarlyStopsAlone()
{
    Recorder r;
    {
        Queue q(r);
        q.start();
        QVERIFY(q.flush());
    }
    QCOMPARE(int(r.handled.size()), 2);
    QCOMPARE(r.handled[0].kind, Queue::Kind::Flush);
    QCOMPARE(r.handled[1].kind, Queue::Kind::Stop);
}

void TestWorkQueue::pushWaitsForRoom()
{
    Recorder r;
    Queue q(r);
    r.gateClosed = true;
    QVERIFY(q.push(0, 2));
    r.inside.get_future().wait();
    QVERIFY(q.push(1, 2));
    QVERIFY(q.push(2, 2));
    // Two wait while the worker is held: the next push waits for room,
    // which it gets once the worker goes on.
    std::atomic<bool> pushed { false };
    std::thread producer([&] {
        q.push(3, 2);
        pushed = true;
    });
    QVERIFY(!pushed);
    r.gate.set_value();
    producer.join();
    QVERIFY(pushed);
    QVERIFY(q.flush());
    QCOMPARE(int(r.handled.size()), 5);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(r.handled[size_t(k)].message, k);
}

void TestWorkQueue::offerLeavesTheFullQueueToItsCaller()
{
    Recorder r;
    Queue q(r);
    r.gateClosed = true;
    const auto fullAtTwo = [](std::size_t waiting, qint64 weight) { return waiting >= 2 || weight >= 100; };
    int droppedOnto = 0;
    const auto dropped = [&droppedOnto](int &last) { droppedOnto = last; };
    QVERIFY(q.offer(10, 1, fullAtTwo, dropped));
    r.inside.get_future().wait();
    // Nothing waits behind the held message: taken whatever its weight.
    QVERIFY(q.offer(11, 500, fullAtTwo, dropped));
    QVERIFY(!q.offer(12, 1, fullAtTwo, dropped));
    QCOMPARE(droppedOnto, 11);
    r.gate.set_value();
    QVERIFY(q.flush());
    QVERIFY(q.offer(13, 1, fullAtTwo, dropped));
    QVERIFY(q.offer(14, 1, fullAtTwo, dropped));
    QVERIFY(q.flush());
    QCOMPARE(int(r.handled.size()), 6);
    QCOMPARE(r.handled[0].message, 10);
    QCOMPARE(r.handled[1].message, 11);
    QCOMPARE(r.handled[2].kind, Queue::Kind::Flush);
    QCOMPARE(r.handled[3].message, 13);
    QCOMPARE(r.handled[4].message, 14);
    QCOMPARE(r.handled[5].kind, Queue::Kind::Flush);
}

void TestWorkQueue::nothingQueuedAfterStop()
{
    Recorder r;
    Queue q(r);
    QVERIFY(q.push(1, 4));
    QVERIFY(q.stop());
    QVERIFY(!q.push(2, 4));
    QVERIFY(!q.offer(3, 1, [](std::size_t, qint64) { return false; }, [](int &) {}));
    QVERIFY(q.flush());
    QCOMPARE(int(r.handled.size()), 2);
    QCOMPARE(r.handled[0].message, 1);
    QCOMPARE(r.handled[1].kind, Queue::Kind::Stop);
}

void TestWorkQueue::handledHereOnlyWhileTheWorkerSleeps()
{
    Recorder r;
    Queue q(r);
    int lone = 1;
    // Not yet started: no worker asleep to stand in for.
    QVERIFY(!q.handleHere(lone));
    q.start();
    // Asleep soon after it starts.
    QDeadlineTimer deadline(10s);
    while (!q.handleHere(lone) && !deadline.hasExpired())
        std::this_thread::sleep_for(1ms);
    QCOMPARE(int(r.handled.size()), 1);
    QCOMPARE(r.handled[0].message, 1);
    QCOMPARE(r.threads[0], std::this_thread::get_id());
    QCOMPARE(r.finishedKinds.size(), size_t(1));

    // The worker at work: the message is left to be queued.
    r.gateClosed = true;
    QVERIFY(q.push(2, 16));
    r.inside.get_future().wait();
    int busy = 3;
    QVERIFY(!q.handleHere(busy));
    QCOMPARE(busy, 3);
    r.gate.set_value();
    QVERIFY(q.flush());

    QVERIFY(q.stop());
    int late = 4;
    QVERIFY(!q.handleHere(late));
    QCOMPARE(int(r.handled.size()), 4);
    QCOMPARE(r.handled[1].message, 2);
    QCOMPARE(r.handled[2].kind, Queue::Kind::Flush);
    QCOMPARE(r.handled[3].kind, Queue::Kind::Stop);

    // A lingering worker waits for more: what comes is queued for it.
    Recorder lingering;
    Queue l(lingering);
    l.setLinger(std::chrono::seconds(30), 1 << 20);
    QVERIFY(l.push(5, 16));
    QTRY_VERIFY(l.locked([&lingering] { return lingering.finishedKinds.size() == 1; }));
    int more = 6;
    QVERIFY(!l.handleHere(more));
}

void TestWorkQueue::queuedMeanwhileWaitsBehindWhatIsHandledHere()
{
    Recorder r;
    Queue q(r);
    q.start();
    r.gateClosed = true;
    std::atomic<bool> here { false };
    std::thread caller([&] {
        int lone = 1;
        while (!q.handleHere(lone))
            std::this_thread::yield();
        here = true;
    });
    // The caller is held inside the lone message's work: what is queued
    // meanwhile, a flush behind it, waits for it.
    r.inside.get_future().wait();
    QVERIFY(q.push(2, 16));
    QVERIFY(q.push(3, 16));
    QVERIFY(!q.flush(50ms));
    QVERIFY(!here);
    r.gate.set_value();
    caller.join();
    QVERIFY(q.flush());
    QVERIFY(q.locked([&r] { return r.handled.size() == 5; }));
    QCOMPARE(r.handled[0].message, 1);
    QCOMPARE(r.handled[1].message, 2);
    QCOMPARE(r.handled[2].message, 3);
    QCOMPARE(r.handled[3].kind, Queue::Kind::Flush);
    QCOMPARE(r.handled[4].kind, Queue::Kind::Flush);
    QVERIFY(r.threads[0] != r.threads[1]);
    QCOMPARE(r.threads[1], r.threads[2]);
}

QTEST_GUILESS_MAIN(TestWorkQueue)
#include "tst_workqueue.moc"
