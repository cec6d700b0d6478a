// Connection faults through the installed receiver: resets, more clients
// than descriptors, and a receiver killed in the middle of a stream.
#include "stresssupport.h"

#include <sys/resource.h>

using namespace stress;

namespace {
constexpr int Resets = 1000;
constexpr int DescriptorLimit = 256;
constexpr int IdleClients = 1000;

bool isRoot()
{
    return ::geteuid() == 0;
}

// Sets the receiver's descriptor limit from outside, as prlimit(1) does.
bool limitDescriptors(qint64 pid, rlim_t limit)
{
    const rlimit l = { limit, limit };
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &l, nullptr) == 0;
}
}

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void resetsKeepCompleteLines();
    void moreClientsThanDescriptors();
    void spooledLinesKeepTheirDescriptors();
    void killedUnderLoad();
};

// Each connection sends whole lines and maybe half a line, waits until the
// receiver's kernel has every byte, and resets.
void TestFaults::resetsKeepCompleteLines()
{
    StressReceiver r;
    r.startLogged({ QStringLiteral("-s"), QStringLiteral("reset.log") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    // Start-up may still hold a descriptor for a moment; none may be added.
    QTest::qWait(500);
    const int fdStart = openDescriptors(pid);

    std::mt19937_64 random(77);
    std::vector<int> sentLines(Resets);
    int halfLines = 0;
    constexpr int Parallel = 25;
    for (int first = 0; first < Resets; first += Parallel) {
        std::vector<int> fds;
        for (int c = first; c < qMin(Resets, first + Parallel); ++c) {
            const int fd = openClient(r.port);
            QVERIFY2(fd >= 0, "a client could not connect");
            fds.push_back(fd);
            const int lines = int(random() % 40);
            QByteArray bytes = "^";
            for (int i = 0; i < lines; ++i)
                bytes += numberedLine(c, i);
            if (random() % 2) {
                // Half of the next line: never written.
                const QByteArray next = numberedLine(c, lines);
                bytes += next.left(1 + int(random() % quint64(next.size() - 1)));
                ++halfLines;
            } else if (random() % 2) {
                bytes += '^';
            }
            sentLines[size_t(c)] = lines;
            QVERIFY(sendAll(fd, bytes));
        }
        for (int fd : fds) {
            QVERIFY2(waitAcked(fd, 10000), "the receiver did not take the bytes");
            resetClose(fd);
        }
    }
    QVERIFY2(waitUntil([&] { return statusRecords(r.file(QStringLiteral("reset.log"))) >= Resets; }, 60000),
             qPrintable(QStringLiteral("%1 status records for %2 resets")
                            .arg(statusRecords(r.file(QStringLiteral("reset.log"))))
                            .arg(Resets)));
    QVERIFY(waitUntil([&] { return openDescriptors(pid) <= fdStart; }, 10000));
    QTest::qWait(300); // a second end of any connection would show by now
    QCOMPARE(statusRecords(r.file(QStringLiteral("reset.log"))), Resets);
    const int closeWait = tcpSocketsInState(pid, "08");
    const QByteArray ss = [] {
        QProcess p;
        p.start(QStringLiteral("ss"), { QStringLiteral("-tanp"), QStringLiteral("state"),
                                        QStringLiteral("close-wait") });
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }();
    QCOMPARE(closeWait, 0);
    // Other receivers (of tests running beside this one) may show up in ss.
    QVERIFY2(!ss.contains("pid=" + QByteArray::number(pid) + ','), ss.constData());

    const NumberedCheck check = checkNumbered(r.file(QStringLiteral("orbancov.tio")), Resets);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    qint64 total = 0;
    for (int c = 0; c < Resets; ++c) {
        QCOMPARE(check.next[size_t(c)], sentLines[size_t(c)]);
        total += sentLines[size_t(c)];
    }
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("reset.log")), "TIO"), total);
    QVERIFY(r.running());
    qInfo("resets: %d connections reset (%d in the middle of a line), %lld complete lines all on disk, %d status "
          "records, descriptors %d at start and %d after, %d sockets in CLOSE_WAIT",
          Resets, halfLines, total, statusRecords(r.file(QStringLiteral("reset.log"))), fdStart,
          openDescriptors(pid), closeWait);
}

// With 256 descriptors and 1,000 idle clients the receiver neither spins nor
// stops serving the client that was there first, and accepts again once the
// crowd has gone.
void TestFaults::moreClientsThanDescriptors()
{
    if (!isRoot())
        QSKIP("setting the descriptor limit of another process needs root");
    StressReceiver r;
    r.startLogged({ QStringLiteral("-s"), QStringLiteral("crowd.log") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    QVERIFY(limitDescriptors(pid, DescriptorLimit));
    const int fdStart = openDescriptors(pid);

    // The first client, connected before the crowd, sends now and then.
    const int first = openClient(r.port);
    QVERIFY(first >= 0);
    int firstLines = 0;
    auto sendFirst = [&](int n) {
        QByteArray bytes = "^";
        for (int i = 0; i < n; ++i)
            bytes += numberedLine(0, firstLines++);
        return sendAll(first, bytes + "^");
    };
    // Waits until every line of the first client is in its file.
    auto firstAllWritten = [&] {
        return waitUntil([&] { return checkNumbered(r.file(QStringLiteral("orbancov.tio")), 2).lines == firstLines; },
                         10000);
    };
    auto firstShortfall = [&] {
        return QStringLiteral("%1 of %2 lines of the first client written; standard error: %3")
            .arg(checkNumbered(r.file(QStringLiteral("orbancov.tio")), 2).lines)
            .arg(firstLines)
            .arg(QString::fromLocal8Bit(r.stderrText()));
    };
    QVERIFY(sendFirst(10));
    QVERIFY(firstAllWritten());

    std::vector<int> crowd;
    for (int i = 0; i < IdleClients; ++i) {
        const int fd = openClient(r.port, false);
        if (fd >= 0)
            crowd.push_back(fd);
    }
    // The receiver takes clients while each could still get a spool and a
    // few descriptors stay for its files, then leaves the rest waiting.
    QVERIFY(waitUntil([&] { return openDescriptors(pid) >= DescriptorLimit / 2 - 32; }, 20000));
    QTest::qWait(1000);
    const int fdFull = openDescriptors(pid);
    QVERIFY(fdFull <= DescriptorLimit);
    const double cpuFull = cpuPercent(pid, 3000);
    QVERIFY2(cpuFull < 5.0, qPrintable(QStringLiteral("%1% CPU while out of descriptors").arg(cpuFull)));

    // Served all along, while out of descriptors.
    for (int round = 0; round < 5; ++round)
        QVERIFY(sendFirst(20));
    QVERIFY2(firstAllWritten(), qPrintable(firstShortfall()));

    // Half the crowd leaves; the first client's lines still arrive (the
    // result file is opened again after each close).
    for (size_t i = 0; i < crowd.size() / 2; ++i)
        ::close(crowd[i]);
    // Those that waited in the listen queue are taken in one by one as the
    // others leave, each to find its client gone; the receiver is idle once
    // every one of them has its record.
    QVERIFY2(waitUntil([&] { return statusRecords(r.file(QStringLiteral("crowd.log"))) >= int(crowd.size() / 2); },
                       60000),
             qPrintable(QStringLiteral("%1 records for %2 clients gone")
                            .arg(statusRecords(r.file(QStringLiteral("crowd.log"))))
                            .arg(crowd.size() / 2)));
    QVERIFY(sendFirst(20));
    QVERIFY2(firstAllWritten(), qPrintable(firstShortfall()));
    QVERIFY(sendFirst(20));
    QVERIFY2(firstAllWritten(), qPrintable(firstShortfall()));
    const double cpuHalf = cpuPercent(pid, 2000);
    QVERIFY2(cpuHalf < 5.0, qPrintable(QStringLiteral("%1% CPU with half the crowd gone").arg(cpuHalf)));

    // Everyone else leaves: a new client is accepted and served.
    for (size_t i = crowd.size() / 2; i < crowd.size(); ++i)
        ::close(crowd[i]);
    QVERIFY2(waitUntil([&] { return openDescriptors(pid) <= fdStart + 1; }, 30000),
             qPrintable(QStringLiteral("%1 descriptors open, %2 at the start: %3")
                            .arg(openDescriptors(pid))
                            .arg(fdStart)
                            .arg(QString::fromLocal8Bit(descriptorTargets(pid).left(2000)))));
    const int late = openClient(r.port);
    QVERIFY(late >= 0);
    QVERIFY(sendAll(late, "^" + numberedLine(1, 0) + "^"));
    QVERIFY(closeInOrder(late));
    QVERIFY(sendFirst(5));
    QVERIFY(closeInOrder(first));
    QVERIFY(waitUntil([&] {
        const NumberedCheck c = checkNumbered(r.file(QStringLiteral("orbancov.tio")), 2);
        return c.next[0] == firstLines && c.next[1] == 1;
    }, 10000));
    const NumberedCheck check = checkNumbered(r.file(QStringLiteral("orbancov.tio")), 2);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    QVERIFY(r.running());
    QVERIFY(waitUntil([&] { return openDescriptors(pid) <= fdStart; }, 10000));
    qInfo("descriptor limit %d: %zu idle clients, %d descriptors in use at the limit, CPU %.2f%% at the limit and "
          "%.2f%% with half the crowd gone; the first client's %d lines all written; descriptors %d at start and "
          "%d after",
          DescriptorLimit, crowd.size(), fdFull, cpuFull, cpuHalf, firstLines, fdStart, openDescriptors(pid));
}

// More clients than descriptors, each inside a line long enough for a
// spool: the receiver takes only as many as can have a spool each, the rest
// wait in the listen queue, and every line that a client finishes reaches
// its file, with no file left without a descriptor.
void TestFaults::spooledLinesKeepTheirDescriptors()
{
    if (!isRoot())
        QSKIP("setting the descriptor limit of another process needs root");
    constexpr int Limit = 300;
    constexpr int Clients = 400;
    const QByteArray body(60 * 1024, 'x');
    StressReceiver r;
    r.startLogged({});
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    QVERIFY(limitDescriptors(pid, Limit));

    std::vector<int> fds;
    for (int c = 0; c < Clients; ++c) {
        const int fd = openClient(r.port);
        QVERIFY2(fd >= 0, "a client could not connect");
        fds.push_back(fd);
        QVERIFY(sendAll(fd, "^A1 client " + QByteArray::number(c).rightJustified(3, '0') + " " + body));
    }
    // Those taken in spool their lines; the rest wait.
    QVERIFY(waitUntil([&] { return openDescriptors(pid) >= Limit / 2; }, 20000));
    QTest::qWait(500);
    const int atLimit = openDescriptors(pid);
    QVERIFY2(atLimit <= Limit, qPrintable(QStringLiteral("%1 descriptors").arg(atLimit)));

    // Everyone finishes the line and goes; the ones waiting are taken in as
    // the others leave.
    for (int fd : fds) {
        setBlocking(fd, true);
        QVERIFY(sendAll(fd, "\n^"));
    }
    for (int fd : fds)
        QVERIFY2(closeInOrder(fd, 60000), "the receiver did not close a connection");
    const QString rio = r.path(QStringLiteral("testing.rio"));
    const qint64 lineBytes = qint64(QByteArray("A1 client 000 ").size() + body.size() + 1);
    QVERIFY2(waitUntil([&] { return QFileInfo(rio).size() >= Clients * lineBytes; }, 60000),
             qPrintable(QStringLiteral("%1 of %2 lines in the file; standard error: %3")
                            .arg(QFileInfo(rio).size() / lineBytes)
                            .arg(Clients)
                            .arg(QString::fromLocal8Bit(r.stderrText().left(2000)))));
    QFile f(rio);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QSet<QByteArray> seen;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        QCOMPARE(qint64(line.size()), lineBytes);
        seen.insert(line.left(13));
    }
    QCOMPARE(int(seen.size()), Clients);
    QVERIFY2(!r.stderrText().contains("Too many open files"), r.stderrText().left(2000).constData());
    QVERIFY(r.running());
    qInfo("descriptor limit %d: %d clients inside 60 KiB lines, %d descriptors in use while they waited; every "
          "line written",
          Limit, Clients, atLimit);
}

// Killed in the middle of four streams: each result file holds what was sent
// to it up to some point, cut at most in its last line, and a receiver
// started at once binds the same port.
void TestFaults::killedUnderLoad()
{
    auto r = std::make_unique<StressReceiver>();
    r->startLogged({});
    QVERIFY(r->waitListening());
    const quint16 port = r->port;
    // Client t writes the file of spreadCode(t).
    const char *const files[] = { "testing.rio", "orbancov.tio", "tracer.tdf", "orbout.spt" };
    constexpr int Lines = 2000000;
    ClientPump pump(99);
    std::vector<std::unique_ptr<TraceStream>> streams;
    std::vector<QByteArray> sent(4);
    std::vector<int> fds;
    for (int t = 0; t < 4; ++t) {
        fds.push_back(openClient(port));
        QVERIFY(fds.back() >= 0);
    }
    // All four connected before the first line, so no client's first line
    // comes after another client's.
    QVERIFY(r->waitOut("Connected", 4));
    for (int t = 0; t < 4; ++t) {
        const int fd = fds[size_t(t)];
        setBlocking(fd, false);
        streams.push_back(std::make_unique<TraceStream>(t, Lines, quint64(t) + 5, spreadCode));
        TraceStream *s = streams.back().get();
        QByteArray *record = &sent[size_t(t)];
        pump.add(fd, [s, record](QByteArray &out, qsizetype n) {
            const qsizetype from = out.size();
            s->produce(out, n);
            record->append(out.constData() + from, out.size() - from);
        }, [s] { return s->atEnd(); });
    }
    // Kill once every file has a few megabytes.
    QElapsedTimer clock;
    clock.start();
    bool killed = false;
    pump.run(120000, [&] {
        if (killed)
            return;
        for (const char *name : files)
            if (QFileInfo(r->path(QLatin1String(name))).size() < 4 * 1024 * 1024)
                return;
        ::kill(pid_t(r->pid()), SIGKILL);
        killed = true;
    });
    QVERIFY2(killed, "the files never grew");
    r->process.waitForFinished(10000);
    QCOMPARE(r->process.exitStatus(), QProcess::CrashExit);

    // Started again at once on the same port.
    StressReceiver again;
    again.port = port;
    again.startLogged({ QStringLiteral("-p"), QString::number(port) }, false);
    QVERIFY2(again.waitListening(), again.stderrText().constData());
    QVERIFY(sendConnection(port, "^A1 after\n^"));
    QVERIFY(waitUntil([&] { return again.file(QStringLiteral("testing.rio")) == "A1 after\n"; }, 10000));

    for (int t = 0; t < 4; ++t) {
        const QByteArray content = r->file(QLatin1String(files[t]));
        // What the receiver would have written of everything sent: the
        // payload of the blocks.
        QByteArray expected;
        bool inBlock = false;
        for (char b : sent[size_t(t)]) {
            if (b == '^')
                inBlock = !inBlock;
            else if (inBlock)
                expected += b;
        }
        QVERIFY2(content.size() > 0, files[t]);
        QVERIFY2(expected.startsWith(content), qPrintable(QStringLiteral("%1 is not a prefix of what was sent")
                                                              .arg(QLatin1String(files[t]))));
        const qsizetype lastFeed = content.lastIndexOf('\n');
        const qsizetype cut = content.size() - 1 - lastFeed;
        qInfo("killed: %s holds %lld bytes, %lld whole lines, %s", files[t], qint64(content.size()),
              qint64(content.count('\n')), cut ? "its last line cut" : "ending on a line feed");
    }
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
