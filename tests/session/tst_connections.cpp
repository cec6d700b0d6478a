// Several clients at once, through the session's front: the window stays
// connected, the rows active and the tick running while any client is
// connected; the one-shot countdown starts when the first client goes; the
// tick keeps its pace however often clients come. The clients come in
// through the splitter's feeds, as the server hands them over.
#include "clientfeed.h"
#include "prefixtable.h"
#include "tracesession.h"
#include "tracesplitter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

namespace {
// A session on a port of the system's choice, whose clients are fed here.
struct Front
{
    QTemporaryDir dir;
    RunSettings settings;
    std::unique_ptr<TraceSession> session;
    std::map<quint64, std::unique_ptr<ClientFeed>> feeds;

    Front()
    {
        settings.port = 0;
        settings.listenAddress = QStringLiteral("127.0.0.1");
        for (int c = 0; c < ChannelCount; ++c)
            settings.resultFileName[c] = QFile::encodeName(dir.filePath(RunSettings::defaultResultFileName(c)));
        settings.statusFileName = QFile::encodeName(dir.filePath(QStringLiteral("duzodi.log")));
    }
    ~Front()
    {
        feeds.clear();
        session.reset();
    }
    TraceSession *make()
    {
        session = std::make_unique<TraceSession>(settings);
        return session.get();
    }
    void newConnect(quint64 client)
    {
        feeds[client] = session->splitter()->connect(client);
        session->settle();
    }
    void feed(const QByteArray &bytes, quint64 client)
    {
        feeds.at(client)->received(bytes.constData(), bytes.size());
        session->settle();
    }
    void endConnect(quint64 client)
    {
        feeds.at(client)->ended();
        feeds.erase(client);
        session->settle();
    }
    int activityCount(int channel)
    {
        int count = 0;
        session->splitter()->inspect([&](const Rules &rules) { count = rules.activityCount(channel); });
        return count;
    }
};
}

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
    Front f;
    f.settings.oneShot = oneShot;
    TraceSession *s = f.make();
    QSignalSpy ready(s, &TraceSession::readyLook);
    QSignalSpy reset(s, &TraceSession::rowsReset);
    QSignalSpy connected(s, &TraceSession::connectedLook);
    // Before the first connection the tick does not run.
    QVERIFY(!s->tickTimer()->isActive());
    QCOMPARE(s->tickTimer()->interval(), 120);
    QCOMPARE(s->tickTimer()->objectName(), QStringLiteral("s-tick"));
    f.newConnect(1);
    f.newConnect(2);
    QCOMPARE(connected.count(), 2);
    QVERIFY(s->tickTimer()->isActive());
    f.feed("^A1 one\n^", 1);
    f.feed("^AC two\n^", 2);

    f.endConnect(1);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(reset.count(), 0);
    QVERIFY(s->tickTimer()->isActive());
    QCOMPARE(s->splitter()->exitCountdown(), oneShot ? 6 : -1);
    // The second client's lines still move its bar.
    f.feed("^AC x\n^^AC y\n^", 2);
    QCOMPARE(f.activityCount(TDF), 3);

    f.endConnect(2);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(s->connectedClients(), 0);
    QCOMPARE(reset.count(), oneShot ? 0 : 1);
    QCOMPARE(s->tickTimer()->isActive(), oneShot);
    QCOMPARE(s->splitter()->exitCountdown(), oneShot ? 6 : -1);
}

// A newcomer every 40 ms must not hold the 120 ms tick back: the bars move
// and a one-shot countdown would run.
void TestConnections::tickKeepsPaceWhileClientsCome()
{
    Front f;
    TraceSession *s = f.make();
    QCOMPARE(s->tickTimer()->timerType(), Qt::PreciseTimer);
    QSignalSpy bars(s, &TraceSession::barLevel);
    f.newConnect(1);
    QElapsedTimer clock;
    clock.start();
    quint64 next = 2;
    while (clock.elapsed() < 800) {
        f.newConnect(next);
        f.feed("^AC line\n^", next);
        f.endConnect(next);
        ++next;
        QTest::qWait(40);
    }
    // About six ticks in 800 ms, each setting all five bars.
    QVERIFY2(bars.count() >= 3 * RowCount, qPrintable(QString::number(bars.count())));
}

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
