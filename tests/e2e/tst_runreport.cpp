// What a run without a window tells about itself: a summary on standard
// error at the end of each run of connections, the signal that ended the
// process, a live line where standard error is a terminal, nothing of it
// with --quiet; the service manager's readiness and status datagrams; and
// an end that never waits for a standard error nobody reads.
#include "receiverprocess.h"
#include "streamsupport.h"

#include <QRegularExpression>

#include <csignal>
#include <cstring>

#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {
// The summary of a run, its bytes and duration left open.
QRegularExpression summaryLine(const QString &written)
{
    return QRegularExpression(QStringLiteral("^duzodi: run summary: lines written: %1; lines lost: (\\d+); "
                                             "bytes: (\\d+); duration: \\d+\\.\\d s$")
                                  .arg(QRegularExpression::escape(written)));
}

// A datagram socket the receiver is told to notify (NOTIFY_SOCKET): a path
// in the test's folder, or an abstract name ("@...").
class NotifySocket
{
public:
    explicit NotifySocket(const QByteArray &name) : m_name(name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    // The datagrams that come until one contains want, or the time is up;
    // null when it did not come.
    QByteArray waitFor(const QByteArray &want, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            struct pollfd ready = { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, 100) != 1)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const QByteArray datagram(buffer, n);
            m_seen += datagram + '\n';
            if (datagram.contains(want))
                return datagram;
        }
        return QByteArray();
    }
    const QByteArray &seen() const { return m_seen; }

private:
    QByteArray m_name;
    QByteArray m_seen;
    int m_fd = -1;
};
}

class TestRunReport : public QObject
{
    Q_OBJECT
private slots:
    void summaryAtEachRunEnd();
    void quietSaysNothing();
    void liveLineOnTerminal();
    void serviceNotifications_data();
    void serviceNotifications();
    void fullStandardErrorEndsOnTime_data();
    void fullStandardErrorEndsOnTime();
};

// Two runs one after the other, then SIGTERM while a third client is
// connected: one summary per run, the signal with every line written, and
// standard output as it always was, without a ready text once ending.
void TestRunReport::summaryAtEachRunEnd()
{
    ReceiverProcess r;
    r.quiet = false;
    r.start({});
    QVERIFY2(r.waitReady(), r.err().constData());
    QVERIFY(sendConnection(r.port, "^R1 first\nAC one\n^"));
    QVERIFY(r.waitReady(2));
    QVERIFY(sendConnection(r.port, "^CO second\nCO more\nCO last\n^"));
    QVERIFY(r.waitReady(3));
    TraceClient open;
    QVERIFY(open.connectTo(r.port));
    QVERIFY(open.send("^AC third\n^"));
    QVERIFY(r.waitForLines("Connected", 3));
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC third\n"), 20000);
    QVERIFY(::kill(pid_t(r.process.processId()), SIGTERM) == 0);
    QCOMPARE(r.waitExit(), 0);

    const QString port = QString::number(r.port);
    const QString ready = QStringLiteral("Ready on port %1 [ASCII ^ is delimiter]").arg(port);
    QCOMPARE(QString::fromUtf8(r.out()),
             QStringList({ ready, QStringLiteral("Connected"), ready, QStringLiteral("Connected"), ready,
                           QStringLiteral("Connected"), QString() })
                 .join(QLatin1Char('\n')));
    const QStringList err = QString::fromUtf8(r.err()).split(QLatin1Char('\n'));
    QCOMPARE(err.size(), 5);
    const QRegularExpressionMatch first = summaryLine(QStringLiteral("2 (testing.rio 1, tracer.tdf 1)")).match(err.at(0));
    QVERIFY2(first.hasMatch(), qPrintable(err.at(0)));
    QCOMPARE(first.captured(1), QStringLiteral("0"));
    QCOMPARE(first.captured(2), QStringLiteral("18"));
    const QRegularExpressionMatch second = summaryLine(QStringLiteral("3 (orbancov.tio 3)")).match(err.at(1));
    QVERIFY2(second.hasMatch(), qPrintable(err.at(1)));
    QCOMPARE(second.captured(2), QStringLiteral("28"));
    QVERIFY2(summaryLine(QStringLiteral("1 (tracer.tdf 1)")).match(err.at(2)).hasMatch(), qPrintable(err.at(2)));
    QCOMPARE(err.at(3), QStringLiteral("duzodi: ended by SIGTERM: lines written: 6"));
    QCOMPARE(err.at(4), QString());
}

void TestRunReport::quietSaysNothing()
{
    ReceiverProcess r;
    r.quiet = false;
    r.start({ QStringLiteral("--quiet") });
    QVERIFY2(r.waitReady(), r.err().constData());
    QVERIFY(sendConnection(r.port, "^R1 first\n^"));
    QVERIFY(r.waitReady(2));
    QVERIFY(::kill(pid_t(r.process.processId()), SIGTERM) == 0);
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.err(), QByteArray());
}

// On a terminal the line is drawn over itself from its start, once a second
// while clients are connected, and cleared before the summary.
void TestRunReport::liveLineOnTerminal()
{
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    ReceiverProcess r;
    r.quiet = false;
    r.process.setStandardErrorFile(QProcess::nullDevice());
    r.process.setChildProcessModifier([slave] { ::dup2(slave, 2); });
    r.start({});
    ::close(slave);
    QVERIFY2(r.waitReady(), r.err().constData());
    TraceClient client;
    QVERIFY(client.connectTo(r.port));
    QVERIFY(client.send("^R1 a\nAC b\n"));
    // What the terminal got, read until it holds want or 10 s went by.
    QByteArray seen;
    const auto readUntil = [&seen, master](const QByteArray &want) {
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains(want) && clock.elapsed() < 10000) {
            struct pollfd ready = { master, POLLIN, 0 };
            char buffer[4096];
            if (::poll(&ready, 1, 100) != 1)
                continue;
            if (const ssize_t n = ::read(master, buffer, sizeof buffer); n > 0)
                seen.append(buffer, n);
        }
        return seen.contains(want);
    };
    QVERIFY2(readUntil("\rclients: 1; lines: testing.rio 1, tracer.tdf 1; "), seen.constData());
    client.send("^");
    client.close();
    QVERIFY(r.waitReady(2));
    QVERIFY2(readUntil("run summary"), seen.constData());
    ::close(master);
    const qsizetype summary = seen.indexOf("duzodi: run summary: lines written: 2 ");
    QVERIFY2(summary > 0, seen.constData());
    // The live line was blanked just before.
    const qsizetype end = summary - 1;
    QVERIFY2(seen.at(end) == '\r', seen.constData());
    const qsizetype start = seen.lastIndexOf('\r', end - 1);
    const QByteArray blank = seen.mid(start + 1, end - start - 1);
    QVERIFY2(!blank.isEmpty() && blank.trimmed().isEmpty(), seen.constData());
}

void TestRunReport::serviceNotifications_data()
{
    QTest::addColumn<bool>("abstract");
    QTest::newRow("a socket path") << false;
    QTest::newRow("an abstract socket") << true;
}

// READY=1 once listening; the status line as clients come and go.
void TestRunReport::serviceNotifications()
{
    QFETCH(bool, abstract);
    ReceiverProcess r;
    const QByteArray name = abstract ? "@duzodi-test-" + QByteArray::number(QCoreApplication::applicationPid())
                                     : QFile::encodeName(r.path(QStringLiteral("notify")));
    NotifySocket manager(name);
    QVERIFY(manager.isOpen());
    r.setEnv(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(name));
    r.start({});
    QCOMPARE(manager.waitFor("READY=1"), QByteArray("READY=1\nSTATUS=clients connected: 0; lines written: 0"));
    QVERIFY(r.waitReady());
    TraceClient client;
    QVERIFY(client.connectTo(r.port));
    QVERIFY(client.send("^R1 a\nAC b\n^"));
    QVERIFY2(!manager.waitFor("STATUS=clients connected: 1; lines written: 2").isNull(), manager.seen().constData());
    client.close();
    QVERIFY2(!manager.waitFor("STATUS=clients connected: 0; lines written: 2").isNull(), manager.seen().constData());
    QVERIFY(::kill(pid_t(r.process.processId()), SIGTERM) == 0);
    QVERIFY2(!manager.waitFor("STOPPING=1").isNull(), manager.seen().constData());
    QCOMPARE(r.waitExit(), 0);
}

void TestRunReport::fullStandardErrorEndsOnTime_data()
{
    QTest::addColumn<bool>("oneShot");
    QTest::newRow("one-shot end") << true;
    QTest::newRow("SIGTERM") << false;
}

// Standard error a pipe filled before the start that nobody reads, and a
// run that lost a line: its messages wait in the queue, and the end gives
// them their bounded time, then the process goes, with status 3.
void TestRunReport::fullStandardErrorEndsOnTime()
{
    QFETCH(bool, oneShot);
    ReceiverProcess r;
    r.quiet = false;
    OutputPipe pipe;
    QVERIFY(pipe.fds[0] >= 0);
    const int flags = ::fcntl(pipe.fds[1], F_GETFL);
    ::fcntl(pipe.fds[1], F_SETFL, flags | O_NONBLOCK);
    const QByteArray filler(4096, 'x');
    while (::write(pipe.fds[1], filler.constData(), size_t(filler.size())) > 0) { }
    ::fcntl(pipe.fds[1], F_SETFL, flags);
    pipe.attach(r.process, 2);
    r.process.setStandardOutputFile(QProcess::nullDevice());
    r.port = freePort();
    QStringList arguments { QStringLiteral("-p"), QString::number(r.port), QStringLiteral("none/t.rio") };
    if (oneShot)
        arguments << QStringLiteral("-o");
    r.start(arguments, false);
    pipe.closeWrite();
    QVERIFY(waitListening(r.process, r.port));
    QVERIFY(sendConnection(r.port, "^R1 lost\n^"));
    if (!oneShot) {
        QTest::qWait(500);
        QVERIFY(::kill(pid_t(r.process.processId()), SIGTERM) == 0);
    }
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(r.waitExit(10000), 3);
    QVERIFY2(clock.elapsed() < 10000, QByteArray::number(clock.elapsed()).constData());
}

QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_runreport.moc"
