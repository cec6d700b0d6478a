// The receiver with no widget at all: a TraceSession listening on a port
// the system chose, real clients over TCP on 127.0.0.1, real files.
#include "backlog.h"
#include "tracesession.h"
#include "tracesplitter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct Session
{
    QTemporaryDir dir;
    RunSettings settings;
    std::unique_ptr<TraceSession> session;

    Session()
    {
        settings.port = 0;
        settings.statusWanted = true;
        settings.statusFileName = QFile::encodeName(dir.filePath(QStringLiteral("duzodi.log")));
        for (int c = 0; c < ChannelCount; ++c)
            settings.resultFileName[c] = QFile::encodeName(dir.filePath(RunSettings::defaultResultFileName(c)));
    }
    TraceSession *start()
    {
        session = std::make_unique<TraceSession>(settings);
        return session.get();
    }
    QByteArray file(const QByteArray &path) const
    {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray content(int c) const { return file(settings.resultFileName[c]); }
    int records() const { return int(file(settings.statusFileName).count("RIO file\n")); }
};

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
}

void send(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    QTRY_COMPARE(socket->bytesToWrite(), qint64(0));
}
}

class TestTraceSession : public QObject
{
    Q_OBJECT
private slots:
    void runsWithoutWidget();
    void endAllConnectionsWritesEverything();
    void clientInsideLongLineHoldsNobodyBack();
    void loneLineTakenWhileBacklogIsFull();
    void sessionThreadInLineWithClients();
};

void TestTraceSession::runsWithoutWidget()
{
    Session s;
    TraceSession *session = s.start();
    QVERIFY(session->isListening());
    QVERIFY(session->serverPort() != 0);
    QSignalSpy connected(session, &TraceSession::connectedLook);
    QSignalSpy ready(session, &TraceSession::readyLook);
    QSignalSpy active(session, &TraceSession::rowActive);

    auto client = connectTo(session->serverPort());
    QVERIFY(client);
    QTRY_COMPARE(connected.count(), 1);
    send(client.get(), "^A1 result\nAC trace\nCO cover\n^");
    client->disconnectFromHost();
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(s.content(RIO), QByteArray("A1 result\n"));
    QCOMPARE(s.content(TDF), QByteArray("AC trace\n"));
    QCOMPARE(s.content(TIO), QByteArray("CO cover\n"));
    QCOMPARE(active.count(), 3);
    QCOMPARE(s.records(), 1);
}

// What a signal's clean end does: every open connection ends as if closed,
// its half line is left out and its record written.
void TestTraceSession::endAllConnectionsWritesEverything()
{
    Session s;
    TraceSession *session = s.start();
    QSignalSpy ready(session, &TraceSession::readyLook);
    auto a = connectTo(session->serverPort());
    auto b = connectTo(session->serverPort());
    QVERIFY(a && b);
    QTRY_COMPARE(session->splitter()->connectedClients(), 2);
    send(a.get(), "^A1 whole\nA2 half");
    send(b.get(), "^AC whole\n^");
    QTRY_COMPARE(s.content(TDF), QByteArray("AC whole\n"));
    QTRY_COMPARE(s.content(RIO), QByteArray("A1 whole\n"));
    session->endAllConnections();
    QCOMPARE(session->splitter()->connectedClients(), 0);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(s.records(), 2);
    QCOMPARE(s.content(RIO), QByteArray("A1 whole\n"));
}

// A client inside a long line holds nobody back: another client's lines
// for the same file arrive at once, in the order they complete, and its
// record is written when it goes.
void TestTraceSession::clientInsideLongLineHoldsNobodyBack()
{
    Session s;
    s.settings.statusWanted = true;
    TraceSession *session = s.start();
    session->splitter()->setLineHoldLimit(64);
    auto a = connectTo(session->serverPort());
    auto b = connectTo(session->serverPort());
    QVERIFY(a && b);
    QTRY_COMPARE(session->splitter()->connectedClients(), 2);
    const QByteArray longLine = "A1 " + QByteArray(400000, 'L') + "\n";
    send(a.get(), "^" + longLine.left(200000));
    QTRY_VERIFY(session->splitter()->isSpooling(1));
    send(b.get(), "^A2 first\n^");
    QByteArray more;
    for (int i = 0; i < 200; ++i)
        more += "^A" + QByteArray::number(3 + i) + " more\n^";
    send(b.get(), more);
    QByteArray expected = "A2 first\n";
    for (int i = 0; i < 200; ++i)
        expected += "A" + QByteArray::number(3 + i) + " more\n";
    QTRY_COMPARE(s.content(RIO), expected);
    b->disconnectFromHost();
    QTRY_COMPARE(s.records(), 1);
    QCOMPARE(s.content(RIO), expected);

    send(a.get(), longLine.mid(200000) + "^");
    a->disconnectFromHost();
    QTRY_COMPARE(s.records(), 2);
    QCOMPARE(s.content(RIO), expected + longLine);
}

// While what was read and not yet written is at its bound, bulk waits in
// its client's socket, but a lone line of another client is still taken and
// written; the bulk follows once the backlog has room again.
void TestTraceSession::loneLineTakenWhileBacklogIsFull()
{
    Session s;
    TraceSession *session = s.start();
    Backlog &backlog = session->backlog();
    auto bulk = connectTo(session->serverPort());
    auto lone = connectTo(session->serverPort());
    QVERIFY(bulk && lone);
    QTRY_COMPARE(session->splitter()->connectedClients(), 2);
    backlog.acquire(backlog.limit());

    QByteArray lines;
    for (int i = 0; lines.size() < 512 * 1024; ++i)
        lines += "CO bulk " + QByteArray::number(i) + "\n";
    bulk->write("^" + lines + "^");
    send(lone.get(), "^A1 lone\n^");
    QTRY_COMPARE(s.content(RIO), QByteArray("A1 lone\n"));
    send(lone.get(), "^A1 and another\n^");
    QTRY_COMPARE(s.content(RIO), QByteArray("A1 lone\nA1 and another\n"));

    backlog.release(backlog.limit());
    QTRY_COMPARE(bulk->bytesToWrite(), qint64(0));
    QTRY_COMPARE(s.content(TIO), lines);
}

// The session's own thread drives the splitter too (the tick, the window's
// questions, a connection fed by hand) while a client streams over TCP:
// each call is applied in line with the client's reads, and nothing is lost
// or mixed.
void TestTraceSession::sessionThreadInLineWithClients()
{
    Session s;
    TraceSession *session = s.start();
    TraceSplitter *splitter = session->splitter();
    QSignalSpy bars(splitter, &TraceSplitter::barLevel);
    auto client = connectTo(session->serverPort());
    QVERIFY(client);
    QTRY_COMPARE(splitter->connectedClients(), 1);
    QByteArray stream;
    QByteArray expected;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray line = "AC trace " + QByteArray::number(i) + "\n";
        stream += "^" + line + "^";
        expected += line;
    }
    client->write(stream);

    constexpr quint64 byHand = 1000000;
    const QByteArray handBlock = "^CO cover\n^";
    splitter->newConnect(byHand);
    int fed = 0;
    for (; fed < 300; ++fed) {
        splitter->traceBlock(byHand, handBlock.constData(), int(handBlock.size()));
        splitter->tickReceived();
        QVERIFY(splitter->blockCount(TDF) <= 20000);
        QVERIFY(splitter->activityCount(TDF) >= 0);
        QVERIFY(splitter->noLineRejected());
        // More of the stream for the receiver, without waiting for it.
        client->flush();
    }
    splitter->endConnect(byHand);
    QTRY_COMPARE(client->bytesToWrite(), qint64(0));
    client->disconnectFromHost();
    QTRY_COMPARE(s.records(), 2);
    QCOMPARE(splitter->blockCount(TDF), qint64(20000));
    QCOMPARE(splitter->blockCount(TIO), qint64(fed));
    QCOMPARE(s.content(TDF), expected);
    QCOMPARE(s.content(TIO), handBlock.mid(1, handBlock.size() - 2).repeated(fed));
    // The first tick after a line fed by hand is a working one.
    QVERIFY(bars.count() >= RowCount);
}

QTEST_GUILESS_MAIN(TestTraceSession)
#include "tst_tracesession.moc"
