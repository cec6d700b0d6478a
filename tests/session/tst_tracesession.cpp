// The receiver with no widget at all: a TraceSession listening on a port
// the system chose, real clients over TCP on 127.0.0.1, real files.
#include "clientfeed.h"
#include "tracesession.h"
#include "tracesplitter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Members go in reverse order: the session is destroyed first, while the directory holding its
// files still exists.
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
    // The session is built from settings here, so a case changes them before this call. The
    // returned pointer stays owned by this struct, and a second call destroys the earlier session.
    TraceSession *start()
    {
        session = std::make_unique<TraceSession>(settings);
        return session.get();
    }
    QByteArray file(const QByteArray &path) const
    {
        // A file that can't be opened reads as "<missing>", so a comparison tells it from an empty
        // one.
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray content(int c) const { return file(settings.resultFileName[c]); }
    // Counts a phrase that stands once in each record; with no status file the count is 0.
    int records() const { return int(file(settings.statusFileName).count("RIO file\n")); }
};

// Returns null when no connection comes within 5 s, so callers check it. The system can complete a
// connection before the session has taken it up, which is why the cases then wait for the
// session's own signal or client count.
std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
}

// The wait turns the event loop, which also lets the session read. Zero bytes left means only that
// the system has them, so callers still wait for the effect. A failure here returns from this
// helper, not from the case.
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
    void loneLineTakenWhileTheBoundIsFull();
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
    QTRY_COMPARE(session->connectedClients(), 2);
    send(a.get(), "^A1 whole\nA2 half");
    send(b.get(), "^AC whole\n^");
    QTRY_COMPARE(s.content(TDF), QByteArray("AC whole\n"));
    QTRY_COMPARE(s.content(RIO), QByteArray("A1 whole\n"));
    session->endAllConnections();
    QCOMPARE(session->connectedClients(), 0);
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
    QTRY_COMPARE(session->connectedClients(), 2);
    const QByteArray longLine = "A1 " + QByteArray(400000, 'L') + "\n";
    send(a.get(), "^" + longLine.left(200000));
    // Taken in: the line waits in the client's spool.
    QTRY_COMPARE(session->bytesReceived(), qint64(200001));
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

// Streamers whose file takes nothing (a FIFO whose reader reads nothing
// yet) fill their shares and so the whole bound, and wait in their sockets;
// a lone line of another client is still taken and written at once. Once
// the reader reads, every streamer's lines reach it whole, in each one's
// order.
void TestTraceSession::loneLineTakenWhileTheBoundIsFull()
{
    Session s;
    s.settings.statusWanted = false;
    const QByteArray fifo = s.settings.resultFileName[TIO];
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    TraceSession *session = s.start();
    constexpr int Streamers = 4;
    std::vector<std::unique_ptr<QTcpSocket>> bulk;
    for (int i = 0; i < Streamers; ++i) {
        bulk.push_back(connectTo(session->serverPort()));
        QVERIFY(bulk.back());
    }
    auto lone = connectTo(session->serverPort());
    QVERIFY(lone);
    QTRY_COMPARE(session->connectedClients(), Streamers + 1);

    // Each more than its share of the bound.
    QByteArray lines[Streamers];
    for (int i = 0; i < Streamers; ++i) {
        for (int k = 0; lines[i].size() < 6 * 1024 * 1024; ++k)
            lines[i] += "CO bulk " + QByteArray::number(i) + ' ' + QByteArray::number(k) + "\n";
        bulk[size_t(i)]->write("^" + lines[i] + "^");
    }
    // Full: none of them may take another read of its own.
    const FlowBound &bound = session->splitter()->bound();
    QTRY_VERIFY2_WITH_TIMEOUT(bound.held() > bound.total() - Streamers * FlowLimits::MaxRead,
                              qPrintable(QString::number(bound.held())), 20000);
    send(lone.get(), "^A1 lone\n^");
    QTRY_COMPARE(s.content(RIO), QByteArray("A1 lone\n"));
    send(lone.get(), "^A1 and another\n^");
    QTRY_COMPARE(s.content(RIO), QByteArray("A1 lone\nA1 and another\n"));

    // The reader reads: everything follows.
    QByteArray got;
    qint64 expected = 0;
    for (const QByteArray &l : lines)
        expected += l.size();
    QElapsedTimer clock;
    clock.start();
    while (got.size() < expected && clock.elapsed() < 60000) {
        char buffer[65536];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, int(n));
        else
            QTest::qWait(1);
    }
    ::close(reader);
    QCOMPARE(got.size(), expected);
    // Whole lines, each streamer's in its order.
    QByteArray mine[Streamers];
    for (const QByteArray &line : got.split('\n')) {
        if (line.isEmpty())
            continue;
        const int who = line.mid(8, 1).toInt();
        mine[who] += line + '\n';
    }
    for (int i = 0; i < Streamers; ++i)
        QVERIFY2(mine[i] == lines[i], qPrintable(QStringLiteral("streamer %1").arg(i)));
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
    QSignalSpy bars(session, &TraceSession::barLevel);
    auto client = connectTo(session->serverPort());
    QVERIFY(client);
    QTRY_COMPARE(session->connectedClients(), 1);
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
    std::unique_ptr<ClientFeed> feed = splitter->connect(byHand);
    int fed = 0;
    for (; fed < 300; ++fed) {
        feed->received(handBlock.constData(), handBlock.size());
        splitter->tick();
        QVERIFY(session->linesWritten(TDF) <= 20000);
        int activity = -1;
        splitter->inspect([&](const Rules &rules) { activity = rules.activityCount(TDF); });
        QVERIFY(activity >= 0);
        QVERIFY(session->noLineRejected());
        // More of the stream for the receiver, without waiting for it.
        client->flush();
    }
    feed->ended();
    feed.reset();
    QTRY_COMPARE(client->bytesToWrite(), qint64(0));
    client->disconnectFromHost();
    QTRY_COMPARE(s.records(), 2);
    session->settle();
    QCOMPARE(session->linesWritten(TDF), qint64(20000));
    QCOMPARE(session->linesWritten(TIO), qint64(fed));
    QCOMPARE(s.content(TDF), expected);
    QCOMPARE(s.content(TIO), handBlock.mid(1, handBlock.size() - 2).repeated(fed));
    // The first tick after a line fed by hand is a working one.
    QVERIFY(bars.count() >= RowCount);
}

QTEST_GUILESS_MAIN(TestTraceSession)
#include "tst_tracesession.moc"
