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

// A lone line or a trickle is taken while bulk readers wait, but only up to
// a quarter of the limit more: memory stays bounded whatever comes.
void TestBacklog::fewBytesPassWithinAQuarterMore()
{
    Backlog backlog(1000);
    int resumed = 0;
    backlog.acquire(1000);
    QVERIFY(!backlog.admit([&] { ++resumed; }));
    QVERIFY(backlog.admitSmall(0));
    QVERIFY(backlog.admitSmall(250));
    backlog.acquire(200);
    QVERIFY(backlog.admitSmall(50));
    QVERIFY(!backlog.admitSmall(51));
    backlog.acquire(51);
    QVERIFY(!backlog.admitSmall(0)); // past it, even a read of what comes waits
    backlog.release(801); // 450: the one waiting is resumed at half
    QCOMPARE(resumed, 1);
    QVERIFY(backlog.admitSmall(800));
    backlog.close();
    backlog.acquire(1000000);
    QVERIFY(backlog.admitSmall(1000000));
}

void TestBacklog::noLimitNeverHolds()
{
    Backlog backlog(0);
    backlog.acquire(qint64(1) << 40);
    QVERIFY(backlog.admit([] {}));
}

QTEST_GUILESS_MAIN(TestBacklog)
#include "tst_backlog.moc"
