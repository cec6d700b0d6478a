// The bound on bytes in flight: readers wait at the limit, all of them once
// one waits, and every waiting reader is resumed, once, in the order it
// came, when half is taken.
#include "backlog.h"

#include <QTest>

#include <vector>

class TestBacklog : public QObject
{
    Q_OBJECT
private slots:
    void readersWaitAtTheLimitAndResumeAtHalf();
    void whileOneWaitsNobodyPasses();
    void closedHoldsNobodyBack();
    void fewBytesPassWithinAQuarterMore();
    void noLimitNeverHolds();
};

void TestBacklog::readersWaitAtTheLimitAndResumeAtHalf()
{
    Backlog backlog(1000);
    std::vector<int> resumed;
    QVERIFY(backlog.admit([&] { resumed.push_back(0); }));
    backlog.acquire(1000);
    QVERIFY(!backlog.admit([&] { resumed.push_back(1); }));
    QVERIFY(!backlog.admit([&] { resumed.push_back(2); }));
    backlog.release(400); // 600 left: not yet half
    QVERIFY(resumed.empty());
    backlog.release(200); // 400 left
    QCOMPARE(resumed, (std::vector<int> { 1, 2 }));
    backlog.release(400);
    QCOMPARE(resumed.size(), size_t(2)); // each resumed once
    QCOMPARE(backlog.pending(), qint64(0));
}

// A reader that comes by while another waits, with the backlog below its
// limit again, waits too: else readers passing by keep the backlog above
// half and the one waiting is never resumed.
void TestBacklog::whileOneWaitsNobodyPasses()
{
    Backlog backlog(1000);
    int first = 0;
    int second = 0;
    backlog.acquire(1000);
    QVERIFY(!backlog.admit([&] { ++first; }));
    backlog.release(100); // 900: below the limit, above half
    QVERIFY(!backlog.admit([&] { ++second; }));
    backlog.release(500);
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
    QVERIFY(backlog.admit([] {}));
}

void TestBacklog::closedHoldsNobodyBack()
{
    Backlog backlog(1000);
    int resumed = 0;
    backlog.acquire(2000);
    QVERIFY(!backlog.admit([&] { ++resumed; }));
    backlog.close();
    QVERIFY(backlog.admit([&] { ++resumed; }));
    backlog.release(2000);
    QCOMPARE(resumed, 0); // the readers are going: nobody is resumed
}

// A lone line or a trickle is taken while bulk readers wait, in a quarter of
// the limit of its own: memory stays bounded whatever comes, and the few
// never hold the bulk back.
void TestBacklog::fewBytesPassWithinAQuarterMore()
{
    const qint64 limit = 16 * Backlog::FewBytes;
    Backlog backlog(limit);
    int resumed = 0;
    backlog.acquire(limit);
    QVERIFY(!backlog.admit([&] { ++resumed; }));
    QVERIFY(backlog.admitFew(0));
    QVERIFY(backlog.admitFew(Backlog::FewBytes));
    QVERIFY(!backlog.admitFew(Backlog::FewBytes + 1)); // not few

    for (int i = 0; i < 4; ++i)
        QVERIFY(backlog.acquireRead(Backlog::FewBytes)); // counted among the few
    QCOMPARE(backlog.pending(), limit);
    QVERIFY(!backlog.admitFew(1)); // their quarter is taken
    backlog.releaseRead(Backlog::FewBytes, true);
    QVERIFY(backlog.admitFew(Backlog::FewBytes));

    backlog.release(limit); // the bulk is gone: its reader is resumed
    QCOMPARE(resumed, 1);
    QVERIFY(!backlog.acquireRead(100)); // with room, a read is bulk again
    QCOMPARE(backlog.pending(), qint64(100));
    backlog.close();
    QVERIFY(backlog.admitFew(Backlog::FewBytes));
}

void TestBacklog::noLimitNeverHolds()
{
    Backlog backlog(0);
    backlog.acquire(qint64(1) << 40);
    QVERIFY(backlog.admit([] {}));
}

QTEST_GUILESS_MAIN(TestBacklog)
#include "tst_backlog.moc"
