// No client ever waits for another, and nothing of a line reaches a result
// file before its line feed: a client inside a long line (kept in a private
// spool once it outgrows the in-memory hold) neither stalls the others nor
// shows in, removes or cuts anything of any file, whatever happens to its
// connection, to the receiver or to the file meanwhile. Also: blocks of one
// byte cost no write each, counts go past 2^31, and idle crowds above the
// soft descriptor limit do not lock newcomers out.
#include "devicenode.h"
#include "stresssupport.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace stress;

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * 1024;

// Functional deadlines: what takes milliseconds here is given seconds.
constexpr int PromptMs = 3000;

const QByteArray DropMessage = "duzodi: a long line for result file 'testing.rio' is dropped: its connection ended "
                               "before its line feed\n";

// n payload bytes of a long line: letters in a pattern that does not repeat
// with any short period, so a piece out of place shows.
QByteArray filler(qsizetype n, int seed = 0)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char('a' + (i + i / 26 + i / 677 + seed) % 26);
    return bytes;
}

// Numbered lines of the RIO file ("A000:..." has no code of another file).
const char *rioCode(int)
{
    return "A";
}

// The client sockets of a test, closed when it ends however it ends.
class Sockets
{
public:
    ~Sockets()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    int add(int fd)
    {
        if (fd >= 0)
            m_fds.push_back(fd);
        return fd;
    }
    int count() const { return int(m_fds.size()); }
    // Closes in order (see closeInOrder); the socket is gone either way.
    bool closeInOrder(int fd, int timeoutMs)
    {
        m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
        return stress::closeInOrder(fd, timeoutMs);
    }

private:
    std::vector<int> m_fds;
};

// Waits until the receiver has read everything sent on fd, and gives it a
// moment to deal with it (as any read, at once).
bool waitTaken(int fd, qint64 pid)
{
    if (!waitAcked(fd, 10000) || !waitUntil([pid] { return receiverDrained(pid); }, 10000, 5))
        return false;
    QThread::msleep(100);
    return true;
}

// A write-call count of /proc/PID/io ("syscw"), -1 when unreadable.
qint64 ioField(qint64 pid, const char *key)
{
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray &line : procFile(pid, "io").split('\n'))
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().toLongLong();
    return -1;
}

// The soft descriptor limit of a process, from /proc/PID/limits.
qint64 softDescriptorLimit(qint64 pid)
{
    for (const QByteArray &line : procFile(pid, "limits").split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified().split(' ').value(0).toLongLong();
    return -1;
}

// Every name in a directory, hidden ones included.
QStringList entries(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray shown(const QByteArray &bytes)
{
    return bytes.size() <= 80 ? bytes : bytes.left(40) + "...(" + QByteArray::number(bytes.size()) + " bytes)..."
            + bytes.right(20);
}

// What the files of a run hold, for a failure's message.
QString describe(StressReceiver &r, const QStringList &names)
{
    QString text;
    for (const QString &name : names)
        text += QStringLiteral("%1=[%2] ").arg(name, QString::fromLatin1(shown(r.file(name)).replace('\n', "\\n")));
    return text + QStringLiteral("stderr=[%1]").arg(QString::fromLocal8Bit(r.stderrText()));
}

// Starts the receiver on a free port and waits for its ready text.
bool startListening(StressReceiver &r, const QStringList &arguments)
{
    r.startLogged(arguments);
    return r.waitListening();
}

} // namespace

class TestIsolation : public QObject
{
    Q_OBJECT
private slots:
    void stalledClientHoldsNobody();
    void oneShotEndsBesideAnUnfinishedLine();
    void secondConnectionOfOneTarget();
    void abandonedLineRemovesNothing_data();
    void abandonedLineRemovesNothing();
    void readerNeverSeesPartOfALine();
    void killedInsideASpooledLine();
    void outsideChangeDuringALongLine_data();
    void outsideChangeDuringALongLine();
    void shreddedBlocksBesideAStreamer();
    void idleCrowdAboveTheSoftLimit();
    void countsPastTwoToThe31();
};

// Before the spool: A held testing.rio while inside its line, so B's lines,
// its record and 20 newcomers waited for as long as A stayed (180 s).
void TestIsolation::stalledClientHoldsNobody()
{
    StressReceiver r;
    QVERIFY(startListening(r, { QStringLiteral("-s") }));
    Sockets sockets;
    const QByteArray stalled = "^A1 " + filler(100 * KiB);
    const int a = sockets.add(openClient(r.port));
    QVERIFY(a >= 0);
    QVERIFY(sendAll(a, stalled));
    QVERIFY(waitTaken(a, r.pid()));

    QElapsedTimer clock;
    clock.start();
    const int b = sockets.add(openClient(r.port));
    QVERIFY(b >= 0);
    QVERIFY(sendAll(b, "^A2 b\n^^CO c\n^"));
    ::shutdown(b, SHUT_WR);
    const QStringList names = { QStringLiteral("testing.rio"), QStringLiteral("orbancov.tio"),
                                QStringLiteral("duzodi.log") };
    QVERIFY2(waitUntil([&] {
        return r.file(QStringLiteral("testing.rio")) == "A2 b\n" && r.file(QStringLiteral("orbancov.tio")) == "CO c\n"
            && statusRecords(r.file(QStringLiteral("duzodi.log"))) == 1;
    }, PromptMs), qPrintable(describe(r, names)));
    const qint64 bMs = clock.elapsed();
    const QByteArray status = r.file(QStringLiteral("duzodi.log"));
    QCOMPARE(lastStatusCount(status, "RIO"), 1);
    QCOMPARE(lastStatusCount(status, "TIO"), 1);
    QVERIFY(sockets.closeInOrder(b, PromptMs));

    // Twenty more, all at once, each with one line (of the coverage file,
    // which no newcomer removes).
    constexpr int Newcomers = 20;
    clock.restart();
    QByteArray expected = "CO c\n";
    std::vector<int> newcomers;
    for (int i = 0; i < Newcomers; ++i) {
        const int fd = sockets.add(openClient(r.port));
        QVERIFY(fd >= 0);
        newcomers.push_back(fd);
        const QByteArray line = "CO newcomer " + QByteArray::number(i) + "\n";
        expected += line;
        QVERIFY(sendAll(fd, "^" + line + "^"));
        ::shutdown(fd, SHUT_WR);
    }
    auto sortedLines = [](const QByteArray &bytes) {
        QList<QByteArray> lines = bytes.split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    QVERIFY2(waitUntil([&] {
        return sortedLines(r.file(QStringLiteral("orbancov.tio"))) == sortedLines(expected)
            && statusRecords(r.file(QStringLiteral("duzodi.log"))) == 1 + Newcomers;
    }, 5000), qPrintable(describe(r, names)));
    const qint64 crowdMs = clock.elapsed();
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")).left(5), QByteArray("CO c\n"));
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("duzodi.log")), "TIO"), 1 + Newcomers);
    for (int fd : newcomers)
        QVERIFY(sockets.closeInOrder(fd, PromptMs));

    // A was served all along and is still there; when it goes, its line
    // goes with it, said once, and nothing else changes.
    QVERIFY(r.running());
    QVERIFY(r.stderrText().isEmpty());
    QVERIFY(sockets.closeInOrder(a, PromptMs));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 2 + Newcomers; }, PromptMs));
    // Messages are written by a thread of their own, a moment later.
    QVERIFY(waitUntil([&] { return r.stderrText().count(DropMessage) >= 1; }, PromptMs));
    QCOMPARE(r.stderrText().count(DropMessage), 1);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A2 b\n"));
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("duzodi.log")), "RIO"), 1);
    qInfo("stalled client: B's lines and record there after %lld ms, %d newcomers' lines and records after %lld ms",
          bMs, Newcomers, crowdMs);
}

// Before the spool: with -o the first client to close left the receiver
// running (20 s and more) with no record, because A held the file.
void TestIsolation::oneShotEndsBesideAnUnfinishedLine()
{
    StressReceiver r;
    QVERIFY(startListening(r, { QStringLiteral("-o"), QStringLiteral("-s") }));
    Sockets sockets;
    const QByteArray longPayload = filler(100 * KiB, 3);
    const int a = sockets.add(openClient(r.port));
    QVERIFY(a >= 0);
    QVERIFY(sendAll(a, "^A1 " + longPayload));
    QVERIFY(waitTaken(a, r.pid()));

    const int b = sockets.add(openClient(r.port));
    QVERIFY(b >= 0);
    QVERIFY(sendAll(b, "^A2 b\n^"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(sockets.closeInOrder(b, PromptMs), qPrintable(describe(r, { QStringLiteral("testing.rio") })));
    // The countdown takes under a second.
    const bool exited = r.process.waitForFinished(5000);
    const qint64 exitMs = clock.elapsed();
    QVERIFY2(exited, qPrintable(QStringLiteral("still running 5 s after the first client closed; ")
                                    + describe(r, { QStringLiteral("testing.rio"), QStringLiteral("duzodi.log") })));
    QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(r.process.exitCode(), 0);

    const QByteArray status = r.file(QStringLiteral("duzodi.log"));
    QCOMPARE(statusRecords(status), 1);
    QCOMPARE(lastStatusCount(status, "RIO"), 1);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A2 b\n"));
    // Nothing of A's line in any file, and no file of its own left.
    const QStringList names = entries(r.dir.path());
    QCOMPARE(names, QStringList({ QStringLiteral("duzodi.log"), QStringLiteral("stderr.txt"),
                                  QStringLiteral("stdout.txt"), QStringLiteral("testing.rio") }));
    for (const QString &name : names) {
        const QByteArray content = r.file(name);
        QVERIFY2(!content.contains("A1 ") && !content.contains(longPayload.left(64)), qPrintable(name));
    }
    qInfo("one-shot: exited with status 0 %lld ms after the first client closed", exitMs);
}

// Before the spool: the second connection of a target blocked in send() for
// as long as its first was inside a long line.
void TestIsolation::secondConnectionOfOneTarget()
{
    StressReceiver r;
    QVERIFY(startListening(r, { QStringLiteral("-s") }));
    Sockets sockets;
    // A send that cannot go on fails after this long instead of hanging.
    const timeval sendTimeout = { 20, 0 };
    const int first = sockets.add(openClient(r.port));
    QVERIFY(first >= 0);
    QVERIFY(::setsockopt(first, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) == 0);
    QVERIFY(sendAll(first, "^A1 " + filler(MiB)));

    QByteArray stream = "^";
    int lines = 0;
    while (stream.size() < 20 * 1000 * 1000)
        stream += numberedLine(0, lines++, rioCode);
    stream += '^';
    const int second = sockets.add(openClient(r.port));
    QVERIFY(second >= 0);
    QVERIFY(::setsockopt(second, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) == 0);
    QElapsedTimer clock;
    clock.start();
    for (qsizetype pos = 0; pos < stream.size(); pos += 256 * KiB)
        QVERIFY2(sendAll(second, stream.constData() + pos, qMin(256 * KiB, stream.size() - pos)),
                 qPrintable(QStringLiteral("the second connection's send stopped after %1 of %2 bytes: %3")
                                .arg(pos)
                                .arg(stream.size())
                                .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    QVERIFY(sockets.closeInOrder(second, 20000));
    const qint64 sendMs = clock.elapsed();
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 1; }, 20000));
    NumberedCheck check = checkNumbered(r.file(QStringLiteral("testing.rio")), 1, rioCode);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    QCOMPARE(check.next[0], lines);
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("duzodi.log")), "RIO"), lines);

    // The first connection's line ends with it; the file stays as it is.
    QVERIFY(sockets.closeInOrder(first, PromptMs));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 2; }, PromptMs));
    QVERIFY(waitUntil([&] { return r.stderrText().count(DropMessage) >= 1; }, PromptMs));
    QCOMPARE(r.stderrText().count(DropMessage), 1);
    check = checkNumbered(r.file(QStringLiteral("testing.rio")), 1, rioCode);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    QCOMPARE(check.next[0], lines);
    qInfo("two connections: the second sent %lld bytes (%d lines) beside the first's unfinished 1 MiB line in %lld "
          "ms",
          qint64(stream.size()), lines, sendMs);
}

void TestIsolation::abandonedLineRemovesNothing_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("messages");
    QTest::newRow("100 KiB, spooled") << int(100 * KiB) << 1;
    // Within the in-memory hold: dropped silently, as any half line.
    QTest::newRow("1,000 bytes, in memory") << 1000 << 0;
}

// Before the spool: the 100 KiB line removed the stale testing.rio and
// tracer.tdf, was written, and taken back when its connection ended: both
// files empty.
void TestIsolation::abandonedLineRemovesNothing()
{
    QFETCH(int, length);
    QFETCH(int, messages);
    StressReceiver r;
    QVERIFY(startListening(r, { QStringLiteral("-s") }));
    QVERIFY(sendConnection(r.port, "^A1 keep\n^^AC keep\n^"));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 1; }, PromptMs));
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1 keep\n"));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC keep\n"));

    Sockets sockets;
    const int fd = sockets.add(openClient(r.port));
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, "^A2 " + filler(length)));
    QVERIFY(waitTaken(fd, r.pid()));
    QVERIFY(sockets.closeInOrder(fd, PromptMs));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 2; }, PromptMs));

    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1 keep\n"));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC keep\n"));
    QVERIFY(waitUntil([&] { return r.stderrText().count(DropMessage) >= messages; }, PromptMs));
    QCOMPARE(r.stderrText().count(DropMessage), messages);
    QCOMPARE(r.stderrText().count("is dropped"), messages);
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("duzodi.log")), "RIO"), 1);
    QCOMPARE(entries(r.dir.path()),
             QStringList({ QStringLiteral("duzodi.log"), QStringLiteral("stderr.txt"), QStringLiteral("stdout.txt"),
                           QStringLiteral("testing.rio"), QStringLiteral("tracer.tdf") }));
}

// Before the spool: a reader tailing testing.rio saw the long line grow in it
// without its line feed for as long as the client trickled.
void TestIsolation::readerNeverSeesPartOfALine()
{
    StressReceiver r;
    QVERIFY(startListening(r, {}));
    Sockets sockets;
    const int fd = sockets.add(openClient(r.port));
    QVERIFY(fd >= 0);
    const QByteArray firstLine = "A1 first\n";
    QVERIFY(sendAll(fd, "^" + firstLine));
    const QString path = r.path(QStringLiteral("testing.rio"));
    QVERIFY(waitUntil([&] { return readAll(path) == firstLine; }, PromptMs));

    // A second reader polls as fast as it can, on the last byte only.
    std::atomic<bool> stop { false };
    std::atomic<qint64> polls { 0 };
    std::atomic<qint64> badPolls { 0 };
    std::atomic<qint64> badSize { -1 };
    const QByteArray name = QFile::encodeName(path);
    std::thread tail([&] {
        while (!stop.load()) {
            const int f = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            if (f < 0)
                continue;
            struct stat st;
            char last = 0;
            if (::fstat(f, &st) == 0 && st.st_size > 0 && ::pread(f, &last, 1, st.st_size - 1) == 1
                && last != '\n') {
                ++badPolls;
                badSize = st.st_size;
            }
            ::close(f);
            ++polls;
        }
    });
    struct Joiner
    {
        std::atomic<bool> &stop;
        std::thread &thread;
        void join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
        ~Joiner() { join(); }
    } joiner { stop, tail };

    // The line trickles in, in 4 KiB pieces; after each the whole file must
    // be what it was before the line began.
    const QByteArray line = "A2 " + filler(2 * MiB, 7) + "\n";
    const qsizetype bodyEnd = line.size() - 1;
    int pieces = 0;
    QByteArray seen;
    for (qsizetype pos = 0; pos < bodyEnd; pos += 4 * KiB) {
        QVERIFY(sendAll(fd, line.constData() + pos, qMin(4 * KiB, bodyEnd - pos)));
        ++pieces;
        QThread::usleep(500);
        seen = readAll(path);
        QVERIFY2(seen == firstLine, qPrintable(QStringLiteral("after piece %1 the file holds %2 bytes, ending %3")
                                                   .arg(pieces)
                                                   .arg(seen.size())
                                                   .arg(QString::fromLatin1(seen.right(8).toHex(' ')))));
    }
    QVERIFY(waitTaken(fd, r.pid()));
    QCOMPARE(readAll(path), firstLine);
    // Stopped before the line feed goes: on some file systems (tmpfs) the
    // size of a file grows page by page during one large write, which a
    // reader polling at that moment would see.
    joiner.join();
    QVERIFY2(badPolls == 0, qPrintable(QStringLiteral("%1 of %2 polls saw the file end inside a line (size %3)")
                                           .arg(badPolls.load())
                                           .arg(polls.load())
                                           .arg(badSize.load())));
    QVERIFY(polls > 0);

    QVERIFY(sendAll(fd, "\n^"));
    QVERIFY(sockets.closeInOrder(fd, PromptMs));
    const QByteArray final = readAll(path);
    QVERIFY2(final == firstLine + line, qPrintable(QStringLiteral("the file holds %1 bytes, %2 expected")
                                                       .arg(final.size())
                                                       .arg(firstLine.size() + line.size())));
    qInfo("trickle: %d pieces of 4 KiB, the file checked after each and polled %lld times meanwhile", pieces,
          polls.load());
}

// Before the spool: after kill -9 the half line stayed in orbancov.tio, and
// the next run's first line was glued onto it.
void TestIsolation::killedInsideASpooledLine()
{
    auto r = std::make_unique<StressReceiver>();
    QVERIFY(startListening(*r, {}));
    Sockets sockets;
    const int fd = sockets.add(openClient(r->port));
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, "^CO " + filler(500 * KiB)));
    QVERIFY(waitTaken(fd, r->pid()));
    QCOMPARE(::kill(pid_t(r->pid()), SIGKILL), 0);
    QVERIFY(r->process.waitForFinished(10000));
    QCOMPARE(r->process.exitStatus(), QProcess::CrashExit);

    const QString dir = r->dir.path();
    QCOMPARE(QFileInfo(r->path(QStringLiteral("orbancov.tio"))).size(), 0);
    QStringList names = entries(dir);
    names.removeAll(QStringLiteral("orbancov.tio"));
    QCOMPARE(names, QStringList({ QStringLiteral("stderr.txt"), QStringLiteral("stdout.txt") }));

    // The next run in the same directory starts a clean file.
    StressReceiver again;
    again.process.setWorkingDirectory(dir);
    QVERIFY(startListening(again, {}));
    QVERIFY(sendConnection(again.port, "^CO next run\n^"));
    QVERIFY2(waitUntil([&] { return r->file(QStringLiteral("orbancov.tio")) == "CO next run\n"; }, PromptMs),
             qPrintable(describe(*r, { QStringLiteral("orbancov.tio") })));
}

void TestIsolation::outsideChangeDuringALongLine_data()
{
    QTest::addColumn<bool>("truncate");
    QTest::newRow("truncated and written from outside") << true;
    QTest::newRow("appended to from outside") << false;
}

// Before the spool: taking the half-written line back left "X1 outside\n\n"
// or lost the long line, and cut away what another program had appended.
void TestIsolation::outsideChangeDuringALongLine()
{
    QFETCH(bool, truncate);
    StressReceiver r;
    QVERIFY(startListening(r, {}));
    Sockets sockets;
    const int fd = sockets.add(openClient(r.port));
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, "^A1 first\n"));
    const QString path = r.path(QStringLiteral("testing.rio"));
    QVERIFY(waitUntil([&] { return readAll(path) == "A1 first\n"; }, PromptMs));

    const QByteArray line = "A2 " + filler(200 * KiB, 11) + "\n";
    const qsizetype half = line.size() / 2;
    QVERIFY(sendAll(fd, line.left(half)));
    QVERIFY(waitTaken(fd, r.pid()));
    QByteArray outside;
    {
        QFile f(path);
        if (truncate) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            outside = "X1 outside\n";
        } else {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
            outside = "A1 first\nX2 appended\n";
        }
        const QByteArray written = truncate ? QByteArray("X1 outside\n") : QByteArray("X2 appended\n");
        QCOMPARE(f.write(written), written.size());
    }
    QCOMPARE(readAll(path), outside);

    QVERIFY(sendAll(fd, line.mid(half) + "^"));
    QVERIFY(sockets.closeInOrder(fd, PromptMs));
    const QByteArray final = readAll(path);
    QVERIFY2(final == outside + line, qPrintable(QStringLiteral("the file holds %1 bytes (%2), %3 expected")
                                                     .arg(final.size())
                                                     .arg(QString::fromLatin1(shown(final)))
                                                     .arg(outside.size() + line.size())));
    QVERIFY(r.stderrText().isEmpty());
}

// Before the spool: a long line sent as one-byte blocks cost one write call
// per block (per 3 bytes received), and a streamer beside it dropped from 549
// to 8 MB/s.
void TestIsolation::shreddedBlocksBesideAStreamer()
{
    StressReceiver r;
    QVERIFY(startListening(r, { QStringLiteral("-s") }));
    const qint64 pid = r.pid();
    QTest::qWait(300);
    const qint64 writesBefore = ioField(pid, "syscw");
    QVERIFY2(writesBefore >= 0, "no write count in /proc/PID/io");

    constexpr qint64 ShredBlocks = 10 * 1000 * 1000; // 30 MB of "^x^"
    constexpr int Repeat = 10;
    const QByteArray shreds = QByteArray("^x^").repeated(int(ShredBlocks / Repeat));
    constexpr int StreamLines = 200000;

    ClientPump pump(17);
    const int shredder = openClient(r.port, false);
    QVERIFY(shredder >= 0);
    int shredStep = 0;
    pump.add(shredder, [&shredStep, &shreds](QByteArray &out, qsizetype) {
        if (shredStep == 0)
            out += "^A1 ^";
        else if (shredStep <= Repeat)
            out += shreds;
        else
            out += "^\n^";
        ++shredStep;
    }, [&shredStep] { return shredStep > Repeat + 1; });
    const int streamer = openClient(r.port, false);
    QVERIFY(streamer >= 0);
    TraceStream stream(0, StreamLines, 23);
    pump.add(streamer, [&stream](QByteArray &out, qsizetype n) { stream.produce(out, n); },
             [&stream] { return stream.atEnd(); });
    QVERIFY(pump.run(300000));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 2; }, 20000));
    const qint64 writes = ioField(pid, "syscw") - writesBefore;

    const NumberedCheck check = checkNumbered(r.file(QStringLiteral("orbancov.tio")), 1);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    QCOMPARE(check.next[0], StreamLines);
    const QByteArray longLine = r.file(QStringLiteral("testing.rio"));
    QCOMPARE(longLine.size(), qsizetype(3 + ShredBlocks + 1));
    QVERIFY(longLine.startsWith("A1 x") && longLine.endsWith("x\n"));
    QCOMPARE(longLine.count('x'), qsizetype(ShredBlocks));
    const QByteArray status = r.file(QStringLiteral("duzodi.log"));
    QCOMPARE(lastStatusCount(status, "RIO"), 1);
    QCOMPARE(lastStatusCount(status, "TIO"), StreamLines);
    qInfo("shredded: %lld one-byte blocks and %d streamed lines (%lld bytes) cost the receiver %lld write calls",
          ShredBlocks, StreamLines, pump.clients()[1].sent, writes);
    QVERIFY2(writes < ShredBlocks / 50,
             qPrintable(QStringLiteral("%1 write calls for %2 blocks").arg(writes).arg(ShredBlocks)));
}

// Before the spool: with the soft descriptor limit at 1,024 (hard 16,384),
// 1,100 idle connections kept a newcomer's line out of its file for 35 s.
void TestIsolation::idleCrowdAboveTheSoftLimit()
{
    constexpr rlim_t Soft = 1024;
    constexpr rlim_t Hard = 16384;
    constexpr int Crowd = 1100;
    rlimit own {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < Hard)
        QSKIP("this process's hard descriptor limit is below 16,384");
    // The test itself holds the crowd.
    if (own.rlim_cur != RLIM_INFINITY && own.rlim_cur < 4096) {
        const rlimit raised { qMin<rlim_t>(own.rlim_max, 4096), own.rlim_max };
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &raised) == 0);
    }
    struct Restore
    {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore { own };

    StressReceiver r;
    r.process.setChildProcessModifier([] {
        const rlimit limit { Soft, Hard };
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QVERIFY(startListening(r, {}));
    const qint64 pid = r.pid();
    QTest::qWait(300);
    const int fdStart = openDescriptors(pid);

    // The crowd comes in batches the listening socket's queue (50) holds: a
    // connection that finds the queue full counts as made on the client's
    // side only, and an idle client never sends the packet that would make
    // it on the receiver's. Each batch is given time to be taken in (not a
    // condition: the newcomer is).
    Sockets sockets;
    constexpr int Batch = 40;
    bool crowdTaken = true;
    for (int i = 0; i < Crowd; ++i) {
        QVERIFY2(sockets.add(openClient(r.port, false)) >= 0, qPrintable(QStringLiteral("client %1").arg(i)));
        if ((i + 1) % Batch == 0 || i + 1 == Crowd)
            crowdTaken = waitUntil([&] { return openDescriptors(pid) >= fdStart + i + 1; }, crowdTaken ? 10000 : 500)
                && crowdTaken;
    }
    const int fdCrowd = openDescriptors(pid);

    QElapsedTimer clock;
    clock.start();
    const int newcomer = sockets.add(openClient(r.port, false));
    QVERIFY(newcomer >= 0);
    pollfd p = { newcomer, POLLOUT, 0 };
    QVERIFY2(::poll(&p, 1, PromptMs) == 1,
             qPrintable(QStringLiteral("the newcomer is not connected after %1 ms; the receiver has %2 descriptors "
                                       "open (%3 at start), soft limit %4")
                            .arg(clock.elapsed())
                            .arg(openDescriptors(pid))
                            .arg(fdStart)
                            .arg(softDescriptorLimit(pid))));
    setBlocking(newcomer, true);
    QVERIFY(sendAll(newcomer, "^A1 newcomer\n^"));
    ::shutdown(newcomer, SHUT_WR);
    QVERIFY2(waitUntil([&] { return r.file(QStringLiteral("testing.rio")) == "A1 newcomer\n"; }, PromptMs),
             qPrintable(QStringLiteral("the newcomer's line is not there after %1 ms; the receiver has %2 "
                                       "descriptors open (%3 at start), soft limit %4")
                            .arg(clock.elapsed())
                            .arg(openDescriptors(pid))
                            .arg(fdStart)
                            .arg(softDescriptorLimit(pid))));
    const qint64 newcomerMs = clock.elapsed();
    QVERIFY(sockets.closeInOrder(newcomer, PromptMs));

    QCOMPARE(softDescriptorLimit(pid), qint64(Hard));
    QVERIFY2(crowdTaken, qPrintable(QStringLiteral("%1 descriptors open with %2 idle clients, %3 at start")
                                        .arg(fdCrowd)
                                        .arg(Crowd)
                                        .arg(fdStart)));
    QVERIFY(r.running());
    qInfo("idle crowd: %d idle clients taken in (%d descriptors, soft limit now %lld); the newcomer's line there "
          "after %lld ms",
          Crowd, fdCrowd, softDescriptorLimit(pid), newcomerMs);
}

// Before the spool: the record read "#-2147483643 blocks have been written
// into the RIO file" after 2^31 + 5 lines.
void TestIsolation::countsPastTwoToThe31()
{
    StressReceiver r;
    if (const QString why = testsupport::makeNullDevice(r.path(QStringLiteral("testing.rio"))); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(startListening(r, { QStringLiteral("-s") }));
    constexpr qint64 Lines = (qint64(1) << 31) + 5;
    const QByteArray feeds(4 * MiB, '\n');
    Sockets sockets;
    const int fd = sockets.add(openClient(r.port));
    QVERIFY(fd >= 0);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(sendAll(fd, "^"));
    qint64 left = Lines;
    while (left >= feeds.size()) {
        QVERIFY(sendAll(fd, feeds));
        left -= feeds.size();
    }
    QVERIFY(sendAll(fd, feeds.left(qsizetype(left)) + "^"));
    QVERIFY(sockets.closeInOrder(fd, 300000));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == 1; }, 60000));
    const qint64 ms = clock.elapsed();
    const QByteArray status = r.file(QStringLiteral("duzodi.log"));
    QVERIFY2(status.startsWith("#2147483653 blocks have been written into the RIO file\n"), status.constData());
    QCOMPARE(lastStatusCount(status, "RIO"), Lines);
    QVERIFY(testsupport::isCharacterDevice(r.path(QStringLiteral("testing.rio"))));
    qInfo("counts: %lld one-byte lines taken and counted in %lld ms", Lines, ms);
}

QTEST_GUILESS_MAIN(TestIsolation)
#include "tst_isolation.moc"
