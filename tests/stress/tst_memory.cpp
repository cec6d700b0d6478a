// Twenty clients each send a 100 MiB line that never ends, all for the same
// file, while another client sends a short line every 50 ms to another file:
// the receiver's memory stays flat, the short lines arrive at once, and once
// the twenty have gone none of their bytes is left in any file. With a line
// feed as the delimiter no line ever completes, and memory stays flat too.
// Five thousand clients, each inside an unfinished line, some short enough
// to be kept in memory and some spooled, stay within a small budget too.
#include "stresssupport.h"

#include <sys/resource.h>

using namespace stress;

namespace {
constexpr int LongClients = 20;
constexpr qint64 LongLineBytes = qint64(100) << 20;
constexpr qint64 PeakLimitKiB = 64 * 1024;
constexpr qint64 ShortLineDeadlineMs = 1000;
constexpr int CrowdClients = 5000;
constexpr qint64 CrowdPeakLimitKiB = 160 * 1024;

// Bytes the process has read through system calls so far (sockets included).
qint64 bytesRead(qint64 pid)
{
    for (const QByteArray &line : procFile(pid, "io").split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
}

class TestMemory : public QObject
{
    Q_OBJECT
private slots:
    void unfinishedLinesKeepMemoryFlat_data();
    void unfinishedLinesKeepMemoryFlat();
    void crowdInsideLines();
};

void TestMemory::unfinishedLinesKeepMemoryFlat_data()
{
    QTest::addColumn<int>("delimiter");
    QTest::addColumn<qint64>("addressSpaceLimit"); // bytes, 0 for none
    QTest::newRow("caret delimiter, lines never end") << 94 << qint64(0);
    QTest::newRow("line feed delimiter, no line ever completes") << 10 << qint64(0);
    // Kept whole in memory the lines would need 2 GB: under this limit an
    // allocation would fail and the process abort.
    QTest::newRow("caret delimiter, 1 GiB of address space") << 94 << (qint64(1) << 30);
}

void TestMemory::unfinishedLinesKeepMemoryFlat()
{
    QFETCH(int, delimiter);
    QFETCH(qint64, addressSpaceLimit);
    const char d = char(delimiter);
    StressReceiver r;
    if (addressSpaceLimit > 0) {
        r.process.setChildProcessModifier([addressSpaceLimit] {
            const rlimit limit { rlim_t(addressSpaceLimit), rlim_t(addressSpaceLimit) };
            ::setrlimit(RLIMIT_AS, &limit);
        });
    }
    r.startLogged({ QStringLiteral("-d"), QString::number(delimiter), QStringLiteral("-s") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();

    ClientPump pump(7);
    const QByteArray chunk(256 * 1024, 'x');
    std::vector<qint64> made(LongClients, 0);
    for (int c = 0; c < LongClients; ++c) {
        const int fd = openClient(r.port, false);
        QVERIFY(fd >= 0);
        qint64 *sent = &made[size_t(c)];
        pump.add(fd, [sent, &chunk, d, c](QByteArray &out, qsizetype) {
            if (*sent == 0)
                out += d + QByteArray("A1 client ") + QByteArray::number(c) + " never ends ";
            const qsizetype n = qsizetype(qMin<qint64>(chunk.size(), LongLineBytes - *sent));
            out += chunk.left(n);
            *sent += n;
        }, [sent] { return *sent >= LongLineBytes; });
    }

    // The short lines: fixed length, so the file's size tells how many came.
    const int shortFd = openClient(r.port, true);
    QVERIFY(shortFd >= 0);
    auto shortLine = [](int i) { return QByteArray("CO ") + QByteArray::number(i).rightJustified(8, '0') + "\n"; };
    const qsizetype shortLength = shortLine(0).size();
    std::vector<qint64> sentAt;
    QElapsedTimer clock;
    clock.start();
    qint64 lastShort = -1000;
    qint64 worstDelay = 0;
    bool late = false;
    qint64 peakDuring = 0;
    const QString coverage = r.path(QStringLiteral("orbancov.tio"));
    const bool pumped = pump.run(600000, [&] {
        const qint64 now = clock.elapsed();
        if (now - lastShort >= 50) {
            lastShort = now;
            const int i = int(sentAt.size());
            QVERIFY(sendAll(shortFd, d + shortLine(i) + d));
            sentAt.push_back(now);
        }
        if (delimiter != '\n') {
            const qint64 arrived = QFileInfo(coverage).size() / shortLength;
            for (qint64 i = arrived; i < qint64(sentAt.size()); ++i) {
                const qint64 delay = now - sentAt[size_t(i)];
                worstDelay = qMax(worstDelay, delay);
                late = late || delay > ShortLineDeadlineMs;
            }
        }
        peakDuring = qMax(peakDuring, rssKiB(pid));
    });
    // What the receiver said, should a client have been cut off.
    QVERIFY2(pumped, r.stderrText().right(2000).constData());
    QVERIFY(closeInOrder(shortFd));
    QVERIFY(r.waitOut("Ready on port", 2, 60000));
    QVERIFY(r.running());

    const qint64 peak = peakRssKiB(pid);
    qInfo("%d clients sent %lld MiB each without a line end; peak memory (VmHWM) %lld KiB; %zu short lines, the "
          "slowest seen after %lld ms",
          LongClients, LongLineBytes >> 20, peak, sentAt.size(), worstDelay);
    QVERIFY2(peak < PeakLimitKiB, qPrintable(QStringLiteral("peak memory %1 KiB").arg(peak)));
    QVERIFY2(!late, qPrintable(QStringLiteral("a short line took %1 ms to arrive").arg(worstDelay)));

    // Nothing of the unfinished lines is anywhere; every file ends on a line feed.
    QCOMPARE(QFileInfo(r.path(QStringLiteral("testing.rio"))).size(), 0);
    if (delimiter == '\n') {
        QCOMPARE(QFileInfo(coverage).size(), 0);
    } else {
        const QByteArray cover = r.file(QStringLiteral("orbancov.tio"));
        QByteArray expected;
        for (int i = 0; i < int(sentAt.size()); ++i)
            expected += shortLine(i);
        QCOMPARE(cover, expected);
    }
    const QByteArray status = r.file(QStringLiteral("duzodi.log"));
    QCOMPARE(statusRecords(status), LongClients + 1);
    QCOMPARE(lastStatusCount(status, "RIO"), 0);
}

// Every client sends the start of a line and stays: half of them short of
// the in-memory limit (8 KiB), half far past it (spooled, a descriptor each).
void TestMemory::crowdInsideLines()
{
    rlimit own = {};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(3 * CrowdClients))
        QSKIP("the descriptor limit is too low for the crowd");
    own.rlim_cur = own.rlim_max == RLIM_INFINITY ? rlim_t(4 * CrowdClients) : own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);

    StressReceiver r;
    r.startLogged({ QStringLiteral("-s") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    const qint64 readBefore = bytesRead(pid);

    std::vector<int> fds;
    qint64 sent = 0;
    for (int c = 0; c < CrowdClients; ++c) {
        const int fd = openClient(r.port, true);
        QVERIFY2(fd >= 0, qPrintable(QStringLiteral("client %1 could not connect").arg(c)));
        fds.push_back(fd);
        const QByteArray line = "^A1 crowd " + QByteArray::number(c) + ' '
            + QByteArray(c % 2 ? 20000 : 6000, char('a' + c % 26));
        QVERIFY(sendAll(fd, line));
        sent += line.size();
        if (c % 50 == 49)
            QThread::msleep(10); // the listener's backlog is short
    }
    QVERIFY2(waitUntil([&] { return bytesRead(pid) - readBefore >= sent; }, 120000),
             qPrintable(QStringLiteral("the receiver read %1 of %2 bytes").arg(bytesRead(pid) - readBefore).arg(sent)));
    QThread::msleep(200);
    const qint64 peak = peakRssKiB(pid);
    qInfo("%d clients inside unfinished lines; peak memory (VmHWM) %lld KiB, %d descriptors", CrowdClients, peak,
          openDescriptors(pid));
    QVERIFY2(peak < CrowdPeakLimitKiB, qPrintable(QStringLiteral("peak memory %1 KiB").arg(peak)));

    for (const int fd : fds)
        ::shutdown(fd, SHUT_WR);
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == CrowdClients; }, 120000));
    for (const int fd : fds)
        ::close(fd);
    QVERIFY(r.running());
    QCOMPARE(QFileInfo(r.path(QStringLiteral("testing.rio"))).size(), 0);
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("duzodi.log")), "RIO"), 0);
    // One message for each spooled line dropped, none for the short ones
    // (written by a thread of their own, a moment later).
    QVERIFY(waitUntil([&] {
        return r.stderrText().count("is dropped: its connection ended before its line feed") >= CrowdClients / 2;
    }, 20000));
    QCOMPARE(int(r.stderrText().count("is dropped: its connection ended before its line feed")), CrowdClients / 2);
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
