// Several clients at once: the window stays connected, the rows active and
// the tick running while any client is connected; the one-shot countdown
// starts when the first client goes; the tick keeps its pace however often
// clients come.
#include "prefixtable.h"
#include "splitterfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

using splittertest::Fixture;

class TestConnections : public QObject
{
    Q_OBJECT
private slots:
    void connectedWhileAnyClient_data();
    void connectedWhileAnyClient();
    void tickKeepsPaceWhileClientsCome();
};

void TestConnections::connectedWhileAnyClient_data()
{
    QTest::addColumn<bool>("oneShot");
    QTest::newRow("staying") << false;
    QTest::newRow("one-shot") << true;
}

void TestConnections::connectedWhileAnyClient()
{
    QFETCH(bool, oneShot);
    Fixture f;
    f.settings.oneShot = oneShot;
    TraceSplitter *s = f.make();
    QSignalSpy ready(s, &TraceSplitter::readyLook);
    QSignalSpy reset(s, &TraceSplitter::rowsReset);
    QSignalSpy connected(s, &TraceSplitter::connectedLook);
    s->newConnect(1);
    s->newConnect(2);
    QCOMPARE(connected.count(), 2);
    f.feed("^A1 one\n^", 1);
    f.feed("^AC two\n^", 2);

    s->endConnect(1);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(reset.count(), 0);
    QVERIFY(s->tickTimer()->isActive());
    QCOMPARE(s->exitCountdown(), oneShot ? 6 : -1);
    // The second client's lines still move its bar.
    f.feed("^AC x\n^^AC y\n^", 2);
    QCOMPARE(s->activityCount(TDF), 3);

    s->endConnect(2);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(s->connectedClients(), 0);
    QCOMPARE(reset.count(), oneShot ? 0 : 1);
    QCOMPARE(s->tickTimer()->isActive(), oneShot);
    QCOMPARE(s->exitCountdown(), oneShot ? 6 : -1);
}

// A newcomer every 40 ms must not hold the 120 ms tick back: the bars move
// and a one-shot countdown would run.
void TestConnections::tickKeepsPaceWhileClientsCome()
{
    Fixture f;
    TraceSplitter *s = f.make();
    QCOMPARE(s->tickTimer()->timerType(), Qt::PreciseTimer);
    QSignalSpy bars(s, &TraceSplitter::barLevel);
    s->newConnect(1);
    QElapsedTimer clock;
    clock.start();
    quint64 next = 2;
    while (clock.elapsed() < 800) {
        s->newConnect(next);
        f.feed("^AC line\n^", next);
        s->endConnect(next);
        ++next;
        QTest::qWait(40);
    }
    // About six ticks in 800 ms, each setting all five bars.
    QVERIFY2(bars.count() >= 3 * RowCount, qPrintable(QString::number(bars.count())));
}

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
