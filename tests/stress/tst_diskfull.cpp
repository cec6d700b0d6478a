// Result files that cannot be written through the installed receiver: a
// full disk, a directory removed under a file, a directory made read-only.
// Lines that cannot be written are neither counted nor written in part, the
// receiver does not spin, writing resumes by itself once it can, and each
// file's first failure in a connection is said once on standard error.
#include "stresssupport.h"

using namespace stress;

namespace {
// The effective user id decides two things below: the tmpfs tests skip when it is not 0, and the
// read-only test picks its way of starting the receiver by it.
bool isRoot()
{
    return ::geteuid() == 0;
}

// Blocks until the command has ended. A command that cannot be started, or that crashes, gives a
// negative value instead of an exit code, so comparing with 0 covers those failures too.
int run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments);
}

// A small tmpfs, unmounted however the test ends.
struct SmallDisk
{
    QString path;
    // Set only when mount exited with 0. A constructor has no result to return, so each test
    // checks this before it relies on the size limit; without the mount, the files would land on
    // the ordinary disk below and nothing would fill up.
    bool mounted = false;
    explicit SmallDisk(const QString &where, const QString &size) : path(where)
    {
        QDir().mkpath(path);
        mounted = run(QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                 QStringLiteral("size=") + size, QStringLiteral("tmpfs"), path })
            == 0;
    }
    // The tests declare the disk after the receiver, so it is destroyed first, possibly while the
    // receiver still has files open on it. A plain umount would then fail as busy; -l detaches the
    // mount point at once and lets the kernel finish when the last file is closed.
    ~SmallDisk()
    {
        if (mounted)
            run(QStringLiteral("umount"), { QStringLiteral("-l"), path });
    }
};

// The lines of one client in a file: each whole and byte-exact, in rising
// order; lines lost while the file could not be written leave gaps.
struct RisingCheck
{
    qint64 lines = 0;
    // Starts below 0 so that sequence number 0 is accepted as the first line.
    int last = -1;
    QString error;
};
RisingCheck risingLines(const QByteArray &content, int client, CodeOf codeOf)
{
    RisingCheck r;
    if (!content.isEmpty() && !content.endsWith('\n'))
        r.error = QStringLiteral("the file does not end on a line feed");
    qsizetype pos = 0;
    while (r.error.isEmpty() && pos < content.size()) {
        const qsizetype end = content.indexOf('\n', pos);
        if (end < 0)
            break;
        int c = -1;
        int seq = -1;
        const QByteArray line = content.mid(pos, end + 1 - pos);
        // The line is built again from its parsed sequence number and compared byte for byte, so a
        // cut line, or two fragments run together, is found even where the number itself still
        // parses. This needs the same codeOf the sender used. The comparison with last that
        // follows refuses a repeated number as well as a falling one.
        if (!parseNumbered(line.constData(), line.size(), &c, &seq) || c != client
            || line != numberedLine(client, seq, codeOf))
            r.error = QStringLiteral("line %1 is not a line that was sent, or only part of one").arg(r.lines);
        else if (seq <= r.last)
            r.error = QStringLiteral("line %1 comes after %2").arg(seq).arg(r.last);
        r.last = seq;
        ++r.lines;
        pos = end + 1;
    }
    return r;
}

// One client sending numbered lines of its own on a blocking socket.
struct LineSender
{
    int fd = -1;
    int client = 0;
    CodeOf codeOf = coverageCode;
    // Also the number of lines sent so far, since numbering starts at 0: the last line sent is
    // next - 1. It moves on while the bytes are being built, before it is known whether sending
    // succeeds.
    int next = 0;
    bool send(int lines)
    {
        QByteArray bytes = "^";
        for (int i = 0; i < lines; ++i)
            bytes += numberedLine(client, next++, codeOf);
        return sendAll(fd, bytes + '^');
    }
};

// Gives the same code whatever the argument, so all lines of a sender that uses it are expected in
// the .tdf file.
const char *tdfCode(int)
{
    return "AC";
}

// Counts messages for one file and passes over anything else on standard error. The name is
// matched anywhere in the line, so the relative name given on the command line is enough. The
// tests wait for a count above 0, then demand exactly 1 at the end, which shows that later
// failures stayed silent.
int failureLines(const QByteArray &err, const QByteArray &file)
{
    int n = 0;
    for (const QByteArray &line : err.split('\n'))
        n += line.startsWith("duzodi: cannot write result file '") && line.contains(file) ? 1 : 0;
    return n;
}
}

class TestDiskFull : public QObject
{
    Q_OBJECT
private slots:
    void diskFills();
    void spoolFillsDisk();
    void directoryRemoved();
    void directoryMadeReadOnly();
};

void TestDiskFull::diskFills()
{
    if (!isRoot())
        QSKIP("mounting a small tmpfs needs root");
    StressReceiver r;
    SmallDisk disk(r.path(QStringLiteral("small")), QStringLiteral("1m"));
    QVERIFY2(disk.mounted, "cannot mount a tmpfs");
    // Half the disk is taken by a file the test removes later, to give the
    // room back.
    {
        // The inner scope closes the file, which flushes what QFile still buffers, so the space is
        // really taken before the receiver starts.
        QFile filler(r.path(QStringLiteral("small/filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QVERIFY(filler.write(QByteArray(512 * 1024, 'f')) == 512 * 1024);
    }
    r.startLogged({ QStringLiteral("-s"), QStringLiteral("run.log"), QStringLiteral("small/full.tio") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();

    LineSender s;
    s.fd = openClient(r.port);
    QVERIFY(s.fd >= 0);
    QVERIFY(s.send(100));
    QVERIFY(waitUntil([&] { return risingLines(r.file(QStringLiteral("small/full.tio")), 0, coverageCode).lines
                                   == 100; }, 10000));
    // About four times what is left of the disk, in several reads.
    for (int i = 0; i < 40; ++i)
        QVERIFY(s.send(500));
    QVERIFY(waitAcked(s.fd, 20000));
    QVERIFY2(waitUntil([&] { return failureLines(r.stderrText(), "small/full.tio") > 0; }, 20000),
             "the full disk was not said");
    // The message tells of the first failure only; lines sent after it may still be on their way
    // through the receiver. The pause lets the file settle before it is read.
    QTest::qWait(500);
    const QByteArray full = r.file(QStringLiteral("small/full.tio"));
    const RisingCheck whenFull = risingLines(full, 0, coverageCode);
    QVERIFY2(whenFull.error.isEmpty(), qPrintable(whenFull.error));
    // 20100 lines have been sent by now, 100 and then 40 times 500. Fewer must be in the file, or
    // the disk never filled and the rest of the test would prove nothing.
    QVERIFY(whenFull.lines < s.next);
    // A receiver that retried the failed write in a tight loop would use about a whole core here.
    const double cpuFull = cpuPercent(pid, 1500);
    QVERIFY2(cpuFull < 5.0, qPrintable(QStringLiteral("%1% CPU while the disk is full").arg(cpuFull)));
    QVERIFY(s.send(200)); // lost as well, and not said again
    QVERIFY(waitAcked(s.fd, 10000));
    QTest::qWait(300);

    // Room again: the next lines are written without a new connection.
    QVERIFY(QFile::remove(r.path(QStringLiteral("small/filler"))));
    // 20300 at this point. The 300 lines that follow end on 20599, the number that last has to
    // reach; the line count cannot be used for the wait, as how many lines were lost depends on
    // the disk.
    const int firstAfter = s.next;
    QVERIFY(s.send(300));
    QVERIFY2(waitUntil([&] { return risingLines(r.file(QStringLiteral("small/full.tio")), 0, coverageCode).last
                                    == s.next - 1; }, 10000),
             "writing did not resume once the disk had room");
    QVERIFY(closeInOrder(s.fd));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("run.log"))) == 1; }, 10000));

    const QByteArray content = r.file(QStringLiteral("small/full.tio"));
    const RisingCheck check = risingLines(content, 0, coverageCode);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    // The lines after the room came back are all there.
    QVERIFY(content.endsWith(numberedLine(0, s.next - 1)));
    QVERIFY(content.contains(numberedLine(0, firstAfter)));
    // The status record must agree with the file itself, so lines that were lost are not in its
    // count.
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("run.log")), "TIO"), check.lines);
    QCOMPARE(failureLines(r.stderrText(), "small/full.tio"), 1);
    QVERIFY2(r.stderrText().contains("No space left on device"), r.stderrText().constData());
    QVERIFY(r.running());
    qInfo("disk full: %d lines sent, %lld written when the 1 MiB disk was full, %lld in the end (the count of the "
          "status record), CPU %.2f%% while full, standard error: %s",
          s.next, whenFull.lines, check.lines, cpuFull, r.stderrText().trimmed().constData());
}

// A long line whose spool fills the disk it shares with its file is dropped
// with one message: the file holds nothing of it, and the client's next
// line, and another client's, get in as usual.
void TestDiskFull::spoolFillsDisk()
{
    if (!isRoot())
        QSKIP("mounting a small tmpfs needs root");
    StressReceiver r;
    SmallDisk disk(r.path(QStringLiteral("small")), QStringLiteral("1m"));
    QVERIFY2(disk.mounted, "cannot mount a tmpfs");
    r.startLogged({ QStringLiteral("-s"), QStringLiteral("run.log"), QStringLiteral("small/spool.tio") });
    QVERIFY(r.waitListening());
    const int fd = openClient(r.port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, QByteArray("^CO first\n^")));
    QVERIFY(waitUntil([&] { return r.file(QStringLiteral("small/spool.tio")) == "CO first\n"; }, 10000));
    // Twice the disk, in one line.
    QVERIFY(sendAll(fd, "^CO " + QByteArray(2 << 20, 'f') + "\nCO after\n^"));
    const int other = openClient(r.port);
    QVERIFY(other >= 0);
    QVERIFY(sendAll(other, QByteArray("^CO other\n^")));
    QVERIFY(closeInOrder(other));
    QVERIFY(closeInOrder(fd));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("run.log"))) == 2; }, 20000));
    const QByteArray content = r.file(QStringLiteral("small/spool.tio"));
    QVERIFY2(content == "CO first\nCO other\nCO after\n" || content == "CO first\nCO after\nCO other\n",
             content.left(200).constData());
    QVERIFY(waitUntil([&] { return r.stderrText().contains("is dropped: it cannot be spooled"); }, 10000));
    QCOMPARE(int(r.stderrText().count("is dropped: it cannot be spooled: No space left on device")), 1);
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("run.log")), "TIO"), 3);
    QVERIFY(r.running());
}

void TestDiskFull::directoryRemoved()
{
    StressReceiver r;
    QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("sub")));
    r.startLogged({ QStringLiteral("-s"), QStringLiteral("run.log"), QStringLiteral("sub/gone.tdf") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    LineSender tdf;
    tdf.fd = openClient(r.port);
    tdf.codeOf = tdfCode;
    LineSender tio;
    tio.fd = openClient(r.port);
    // Each sender has its own client number, so the check of the .tio file can look this one up at
    // index 1.
    tio.client = 1;
    QVERIFY(tdf.fd >= 0 && tio.fd >= 0);
    QVERIFY(r.waitOut("Connected", 2));
    QVERIFY(tdf.send(50));
    QVERIFY(tio.send(50));
    QVERIFY(waitUntil([&] { return risingLines(r.file(QStringLiteral("sub/gone.tdf")), 0, tdfCode).lines == 50; },
                      10000));

    // Removing a file does not make writes through an open descriptor fail, so the "No such file
    // or directory" expected at the end has to come from using the path again.
    QVERIFY(QDir(r.path(QStringLiteral("sub"))).removeRecursively());
    for (int i = 0; i < 20; ++i) {
        QVERIFY(tdf.send(50));
        QVERIFY(tio.send(10));
    }
    QVERIFY(waitAcked(tdf.fd, 10000));
    QVERIFY2(waitUntil([&] { return failureLines(r.stderrText(), "sub/gone.tdf") > 0; }, 10000),
             "the removed directory was not said");
    // The other file goes on receiving its lines.
    QVERIFY(waitUntil([&] { return checkNumbered(r.file(QStringLiteral("orbancov.tio")), 2).next[1] == tio.next; },
                      10000));
    const double cpu = cpuPercent(pid, 1500);
    QVERIFY2(cpu < 5.0, qPrintable(QStringLiteral("%1% CPU with a directory gone").arg(cpu)));

    QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("sub")));
    // 1050 here: 50 lines before the removal and 20 times 50 during it. The new file must begin
    // with this very line, which shows that lines lost meanwhile were not kept and written late.
    const int firstAfter = tdf.next;
    QVERIFY(tdf.send(40));
    QVERIFY2(waitUntil([&] { return risingLines(r.file(QStringLiteral("sub/gone.tdf")), 0, tdfCode).lines == 40; },
                       10000),
             "writing did not resume once the directory was back");
    QVERIFY(closeInOrder(tdf.fd));
    QVERIFY(closeInOrder(tio.fd));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("run.log"))) == 2; }, 10000));
    const QByteArray content = r.file(QStringLiteral("sub/gone.tdf"));
    const RisingCheck check = risingLines(content, 0, tdfCode);
    QVERIFY2(check.error.isEmpty(), qPrintable(check.error));
    QVERIFY(content.startsWith(numberedLine(0, firstAfter, tdfCode)));
    // 50 lines went into the file that was removed, 40 into the new one.
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("run.log")), "TDF"), 90);
    // The other client sent 50 lines and then 20 times 10, and all 250 must be counted: a failing
    // file costs only its own lines.
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("run.log")), "TIO"), qint64(tio.next));
    QCOMPARE(failureLines(r.stderrText(), "sub/gone.tdf"), 1);
    QVERIFY2(r.stderrText().contains("No such file or directory"), r.stderrText().constData());
    qInfo("directory removed: %d lines sent to it, 90 counted, CPU %.2f%% meanwhile, standard error: %s", tdf.next,
          cpu, r.stderrText().trimmed().constData());
}

void TestDiskFull::directoryMadeReadOnly()
{
    StressReceiver r;
    QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("ro")));
    QStringList arguments = { QStringLiteral("-s"), QStringLiteral("run.log"), QStringLiteral("ro/locked.tdf") };
    if (isRoot()) {
        // Root writes anywhere: run the receiver without that privilege.
        r.process.setStandardOutputFile(r.path(QStringLiteral("stdout.txt")));
        r.process.setStandardErrorFile(r.path(QStringLiteral("stderr.txt")));
        // This branch starts the process itself instead of through startLogged, so the output
        // files and the port are set by hand.
        r.port = freePort();
        // The user id stays 0, but with the inheritable and bounding sets empty the receiver gets
        // no capabilities when it is executed, so the permission bits apply to it. setpriv
        // replaces itself with the receiver, so the process id measured for CPU use is the
        // receiver's own. The "--" keeps the receiver's options from being read as setpriv's.
        r.process.start(QStringLiteral("setpriv"),
                        QStringList { QStringLiteral("--inh-caps=-all"), QStringLiteral("--bounding-set=-all"),
                                      QStringLiteral("--"), receiverBinary(), QStringLiteral("-p"),
                                      QString::number(r.port) }
                            + arguments);
        QVERIFY(r.process.waitForStarted(10000));
    } else {
        r.startLogged(arguments);
    }
    QVERIFY2(r.waitListening(), r.stderrText().constData());
    LineSender s;
    s.fd = openClient(r.port);
    s.codeOf = tdfCode;
    QVERIFY(s.fd >= 0);
    QVERIFY(s.send(30));
    QVERIFY(waitUntil([&] { return risingLines(r.file(QStringLiteral("ro/locked.tdf")), 0, tdfCode).lines == 30; },
                      10000));

    // The file is taken away (rotated, say) and the directory locked: the
    // receiver cannot create the file again.
    QVERIFY(QFile::rename(r.path(QStringLiteral("ro/locked.tdf")), r.path(QStringLiteral("old.tdf"))));
    // Has to come after the rename, which needs write permission on the directory when the test
    // does not run as root.
    QVERIFY(QFile::setPermissions(r.path(QStringLiteral("ro")), QFile::ReadOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    for (int i = 0; i < 20; ++i)
        QVERIFY(s.send(25));
    QVERIFY(waitAcked(s.fd, 10000));
    QVERIFY2(waitUntil([&] { return failureLines(r.stderrText(), "ro/locked.tdf") > 0; }, 10000),
             "the read-only directory was not said");
    const double cpu = cpuPercent(r.pid(), 1500);
    QVERIFY2(cpu < 5.0, qPrintable(QStringLiteral("%1% CPU with the directory read-only").arg(cpu)));
    // Proves that the permissions did bind the receiver, above all when the test was started as
    // root.
    QVERIFY(!QFile::exists(r.path(QStringLiteral("ro/locked.tdf"))));

    QVERIFY(QFile::setPermissions(r.path(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner
                                      | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
    const int firstAfter = s.next;
    QVERIFY(s.send(10));
    QVERIFY2(waitUntil([&] { return risingLines(r.file(QStringLiteral("ro/locked.tdf")), 0, tdfCode).lines == 10; },
                       10000),
             "writing did not resume once the directory was writable");
    QVERIFY(closeInOrder(s.fd));
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("run.log"))) == 1; }, 10000));
    const QByteArray content = r.file(QStringLiteral("ro/locked.tdf"));
    QVERIFY(content.startsWith(numberedLine(0, firstAfter, tdfCode)));
    QVERIFY(content.endsWith(numberedLine(0, s.next - 1, tdfCode)));
    // 30 lines in the file that was renamed and 10 in the new one; the 500 between them are not
    // counted.
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("run.log")), "TDF"), 40);
    QCOMPARE(failureLines(r.stderrText(), "ro/locked.tdf"), 1);
    QVERIFY2(r.stderrText().contains("Permission denied"), r.stderrText().constData());
    qInfo("read-only directory: %d lines sent, 40 counted, CPU %.2f%% meanwhile, standard error: %s", s.next, cpu,
          r.stderrText().trimmed().constData());
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_diskfull.moc"
