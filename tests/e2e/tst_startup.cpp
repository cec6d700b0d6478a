// How the installed receiver copes with the process it was started in:
// closed or unread standard streams, write signals, an unreachable display,
// the runtime folder and file names that are not valid in the locale.
#include "streamsupport.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void closedStandardOutputDoesNotKill();
    void fileSizeLimitIsAFullDisk();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void unreadStandardOutputDoesNotBlock();
    void unreadStandardErrorDoesNotBlock();
    void unreachableDisplay_data();
    void unreachableDisplay();
    void textsWithoutReachableDisplay_data();
    void textsWithoutReachableDisplay();
    void runtimeDirNotFollowed_data();
    void runtimeDirNotFollowed();
    void runtimeDirOfOurOwn_data();
    void runtimeDirOfOurOwn();
    void fileNamesAreBytes_data();
    void fileNamesAreBytes();
};

namespace {
QByteArray readRaw(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    QByteArray content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, n);
    ::close(fd);
    return content;
}

bool writeRaw(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

int modeOf(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A display number no X server listens on, by socket file or abstract name.
int unusedDisplay()
{
    const QByteArray sockets = readAll(QStringLiteral("/proc/net/unix"));
    for (int n = 97; n < 400; ++n) {
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(n);
        if (!QFileInfo::exists(QString::fromLatin1(name)) && !sockets.contains(name + '\n'))
            return n;
    }
    return -1;
}

QByteArray linesNumbered(const QByteArray &prefix, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += prefix + QByteArray::number(i) + '\n';
    return lines;
}
}

void TestStartup::closedStandardOutputDoesNotKill()
{
    // Standard output a pipe whose reader has gone: every announcement fails
    // with EPIPE, and the lines still arrive.
    ReceiverProcess r;
    OutputPipe pipe;
    QVERIFY(pipe.fds[0] >= 0);
    pipe.closeRead();
    pipe.attach(r.process);
    r.port = freePort();
    r.start({ QStringLiteral("-p"), QString::number(r.port) }, false);
    pipe.closeWrite();
    QVERIFY2(waitListening(r.process, r.port), r.err().constData());
    for (int i = 0; i < 3; ++i)
        QVERIFY(sendConnection(r.port, "^CO " + QByteArray::number(i) + "\n^"));
    QVERIFY2(waitForContent(r.path(QStringLiteral("orbancov.tio")), "CO 0\nCO 1\nCO 2\n"), r.err().constData());
    QCOMPARE(r.process.state(), QProcess::Running);
}

void TestStartup::fileSizeLimitIsAFullDisk()
{
    // A file that reaches the process's size limit fails its write like a
    // full disk: the cut line is taken back, one message, the other files go on.
    ReceiverProcess r;
    r.process.setChildProcessModifier([] {
        const struct rlimit limit = { 100, 100 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    r.start({});
    QVERIFY(r.waitReady());
    const QByteArray rio = linesNumbered("A line of the testing tool, number ", 8);
    const QByteArray tio = linesNumbered("CO ", 8);
    QVERIFY(sendConnection(r.port, "^" + rio + tio + "^"));
    QVERIFY(r.waitReady(2));
    QVERIFY(sendConnection(r.port, "^CO after\n^"));
    QVERIFY(r.waitReady(3));
    QCOMPARE(r.process.state(), QProcess::Running);
    const QByteArray written = r.file(QStringLiteral("testing.rio"));
    QVERIFY2(written.size() <= 100 && rio.startsWith(written) && written.endsWith('\n'), written.constData());
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), tio + "CO after\n");
    QTRY_COMPARE_WITH_TIMEOUT(r.err().count("duzodi: cannot write result file"), 1, 10000);
    QVERIFY2(r.err().contains("testing.rio"), r.err().constData());
}

void TestStartup::closedStandardStreams_data()
{
    QTest::addColumn<QString>("closing");
    QTest::newRow("output and error") << QStringLiteral("1>&- 2>&-");
    QTest::newRow("all three") << QStringLiteral("0<&- 1>&- 2>&-");
    QTest::newRow("error only") << QStringLiteral("2>&-");
}

void TestStartup::closedStandardStreams()
{
    // Without the standard streams, the first descriptors the receiver opens
    // would take their numbers; its texts must still go nowhere.
    QFETCH(QString, closing);
    ReceiverProcess r;
    for (int attempt = 1;; ++attempt) {
        r.port = freePort();
        r.process.setProgram(QStringLiteral("/bin/sh"));
        r.process.setArguments({ QStringLiteral("-c"), QStringLiteral("exec %1 \"$0\" \"$@\"").arg(closing),
                                 receiverBinary(), QStringLiteral("-p"), QString::number(r.port),
                                 QStringLiteral("-s"), QStringLiteral("run.log"),
                                 QStringLiteral("missing/dir/tracer.tdf") });
        r.process.start();
        QVERIFY(r.process.waitForStarted(10000));
        if (waitListening(r.process, r.port))
            break;
        // The probed port was taken (by another test's client socket, say)
        // before the receiver bound it: without its standard streams it can
        // only end, and a new port is tried.
        QVERIFY2(attempt < 5 && r.process.state() != QProcess::Running, "the receiver never listened");
        QVERIFY(r.process.waitForFinished(10000));
    }
    // The probe that found the port open may count as a connection of its
    // own, with a record, or be gone before it was taken: count from here.
    QTest::qWait(300);
    const qsizetype before = r.file(QStringLiteral("run.log")).count("#");
    QByteArray echoed;
    for (int i = 0; i < 4; ++i) {
        TraceClient client;
        QVERIFY(client.connectTo(r.port));
        // The TDF line cannot be written: its message goes to standard error.
        QVERIFY(client.send("^A" + QByteArray::number(i) + "\nCO " + QByteArray::number(i) + "\nAC lost\n^"));
        client.socket.waitForReadyRead(100);
        echoed += client.socket.readAll();
        client.close();
    }
    // The RIO file is new for every connection; the TIO file grows.
    QVERIFY(waitForContent(r.path(QStringLiteral("orbancov.tio")), "CO 0\nCO 1\nCO 2\nCO 3\n"));
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A3\n"));
    QCOMPARE(echoed, QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("run.log")).count("#") - before, qsizetype(24), 10000);
    const QByteArray status = r.file(QStringLiteral("run.log"));
    QVERIFY2(!status.contains("Ready") && !status.contains("Connected") && !status.contains("duzodi:"),
             status.constData());
    QCOMPARE(r.process.state(), QProcess::Running);
}

void TestStartup::unreadStandardOutputDoesNotBlock()
{
    // Standard output a pipe nobody reads, shrunk to one page so that it is
    // full after a few dozen announcements.
    ReceiverProcess r;
    OutputPipe pipe;
    QVERIFY(pipe.fds[0] >= 0);
    ::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4096);
    pipe.attach(r.process);
    r.port = freePort();
    r.start({ QStringLiteral("-p"), QString::number(r.port) }, false);
    pipe.closeWrite();
    QVERIFY2(waitListening(r.process, r.port), r.err().constData());
    const int connections = 400;
    QByteArray want;
    for (int i = 0; i < connections; ++i) {
        const QByteArray line = "CO " + QByteArray::number(i) + "\n";
        QVERIFY2(sendConnection(r.port, "^" + line + "^"), QByteArray::number(i).constData());
        want += line;
    }
    QVERIFY2(waitForContent(r.path(QStringLiteral("orbancov.tio")), want),
             r.file(QStringLiteral("orbancov.tio")).right(40).constData());
    QCOMPARE(r.process.state(), QProcess::Running);
}

void TestStartup::unreadStandardErrorDoesNotBlock()
{
    // Standard error a pipe nobody reads, one page large, and a message for
    // every connection (its RIO file is a directory): the pipe is full after
    // a few dozen, and the receiver goes on serving newcomers all the same.
    ReceiverProcess r;
    QVERIFY(QDir(r.dir.path()).mkdir(QStringLiteral("testing.rio")));
    OutputPipe pipe;
    QVERIFY(pipe.fds[0] >= 0);
    ::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4096);
    pipe.attach(r.process, 2);
    r.process.setStandardOutputFile(QProcess::nullDevice());
    r.port = freePort();
    r.start({ QStringLiteral("-p"), QString::number(r.port) }, false);
    pipe.closeWrite();
    QVERIFY(waitListening(r.process, r.port));
    const int connections = 600;
    QByteArray want;
    for (int i = 0; i < connections; ++i) {
        const QByteArray n = QByteArray::number(i);
        QVERIFY2(sendConnection(r.port, "^A1 " + n + "\nCO " + n + "\n^"), n.constData());
        want += "CO " + n + '\n';
    }
    QVERIFY2(waitForContent(r.path(QStringLiteral("orbancov.tio")), want),
             r.file(QStringLiteral("orbancov.tio")).right(40).constData());
    QCOMPARE(r.process.state(), QProcess::Running);

    // Read at last, the stream gets the messages that were kept, then one
    // line for those dropped meanwhile: together one per connection.
    const QByteArray message = "duzodi: cannot write result file 'testing.rio': Is a directory\n";
    const QByteArray droppedEnd = " more messages were dropped: standard error took no output\n";
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(droppedEnd) && clock.elapsed() < 20000) {
        err += pipe.readAvailable();
        QTest::qWait(20);
    }
    QVERIFY2(err.contains(droppedEnd), err.right(200).constData());
    const qsizetype said = err.count(message);
    QVERIFY2(said > 0 && said < connections, QByteArray::number(said).constData());
    const qsizetype at = err.indexOf(droppedEnd);
    const qsizetype from = err.lastIndexOf("duzodi: ", at) + 8;
    QCOMPARE(said + err.mid(from, at - from).toLongLong(), qsizetype(connections));

    // A stream nobody reads does not keep the receiver from ending; its
    // RIO lines were lost, which its status says.
    for (int i = 0; i < 100; ++i)
        QVERIFY(sendConnection(r.port, "^A1\n^"));
    QVERIFY(::kill(pid_t(r.process.processId()), SIGTERM) == 0);
    QVERIFY(r.process.waitForFinished(10000));
    QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(r.process.exitCode(), 3);
}

void TestStartup::unreachableDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withDisplay");
    QTest::newRow("default platform") << QString() << QStringList() << true;
    QTest::newRow("xcb named") << QStringLiteral("xcb") << QStringList() << true;
    QTest::newRow("xcb argument") << QString() << QStringList { QStringLiteral("-platform"), QStringLiteral("xcb") }
                                  << true;
    QTest::newRow("xcb without DISPLAY") << QStringLiteral("xcb") << QStringList() << false;
}

void TestStartup::unreachableDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QFETCH(bool, withDisplay);
    const int display = unusedDisplay();
    if (display < 0)
        QSKIP("every display number from 97 on is taken");
    const QString name = withDisplay ? QStringLiteral(":%1").arg(display) : QString();
    ReceiverProcess r;
    r.unsetEnv(QStringLiteral("XDG_SESSION_TYPE"));
    if (withDisplay)
        r.setEnv(QStringLiteral("DISPLAY"), name);
    if (!platform.isEmpty())
        r.setEnv(QStringLiteral("QT_QPA_PLATFORM"), platform);
    r.start(arguments);
    if (headlessReceiver()) {
        // Without a window no display is looked for: the receiver starts;
        // "-platform" is no option of its own, so it is named as ignored.
        QVERIFY2(r.waitReady(), r.err().constData());
        const QByteArray ignored = arguments.isEmpty()
            ? QByteArray()
            : QByteArray("duzodi: '-platform' ignored: it is neither an option nor a result file name "
                         "(.rio .tpf .tqf .tio .tdf .spt)\n");
        QCOMPARE(r.err(), ignored);
        return;
    }
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(r.err(), "duzodi: cannot connect to display '" + name.toLatin1() + "'\n");
    QCOMPARE(r.out(), QByteArray());
}

// The version, the usage and an option error are texts: a display that is
// set but cannot be reached does not stop them.
void TestStartup::textsWithoutReachableDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("outStart");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0 << QByteArray("duzodi ")
                               << QByteArray();
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 1 << QByteArray("Corvane ") << QByteArray();
    QTest::newRow("an option error") << QStringList { QStringLiteral("-p"), QStringLiteral("x") } << 1 << QByteArray()
                                     << QByteArray("Option '--port' argument must be a decimal number (got 'x')\n");
}

void TestStartup::textsWithoutReachableDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, outStart);
    QFETCH(QByteArray, err);
    const int display = unusedDisplay();
    if (display < 0)
        QSKIP("every display number from 97 on is taken");
    ReceiverProcess r;
    r.unsetEnv(QStringLiteral("XDG_SESSION_TYPE"));
    r.setEnv(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    r.start(arguments, false);
    QCOMPARE(r.waitExit(), status);
    QVERIFY2(r.out().startsWith(outStart), r.out().constData());
    if (outStart.isEmpty())
        QCOMPARE(r.out(), QByteArray());
    QCOMPARE(r.err(), err);
}

void TestStartup::runtimeDirNotFollowed_data()
{
    QTest::addColumn<bool>("foreignLink");
    QTest::newRow("our own link") << false;
    QTest::newRow("another user's link") << true;
}

void TestStartup::runtimeDirNotFollowed()
{
    // The runtime folder's name is a link to a directory that is not the
    // receiver's: neither is changed.
    QFETCH(bool, foreignLink);
    if (foreignLink && ::geteuid() != 0)
        QSKIP("giving a link to another user needs root");
    ReceiverProcess r;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString target = temp.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(target));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
    const QString link = temp.filePath(QStringLiteral("runtime-%1").arg(::getuid()));
    QVERIFY(QFile::link(target, link));
    if (foreignLink)
        QVERIFY(::lchown(QFile::encodeName(link).constData(), 12345, 12345) == 0);
    r.setEnv(QStringLiteral("TMPDIR"), temp.path());
    r.unsetEnv(QStringLiteral("XDG_RUNTIME_DIR"));
    r.start({});
    QVERIFY2(r.waitReady(), r.err().constData());
    QVERIFY(sendConnection(r.port, "^A1\n^"));
    QVERIFY(r.waitReady(2));
    QCOMPARE(modeOf(target), 0755);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1\n"));
}

void TestStartup::runtimeDirOfOurOwn_data()
{
    QTest::addColumn<int>("presetMode");
    QTest::newRow("missing") << -1;
    QTest::newRow("ours, too open") << 0755;
    QTest::newRow("ours, private") << 0700;
}

void TestStartup::runtimeDirOfOurOwn()
{
    // A runtime folder that is missing is made private; one of our own is
    // made private when it is not.
    QFETCH(int, presetMode);
    if (headlessReceiver())
        QSKIP("the runtime folder is the window's; the program without a window needs none");
    ReceiverProcess r;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString dir = temp.filePath(QStringLiteral("runtime-%1").arg(::getuid()));
    if (presetMode >= 0) {
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), mode_t(presetMode)) == 0);
    }
    r.setEnv(QStringLiteral("TMPDIR"), temp.path());
    r.unsetEnv(QStringLiteral("XDG_RUNTIME_DIR"));
    r.start({});
    QVERIFY2(r.waitReady(), r.err().constData());
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(modeOf(dir), 0700);
    QCOMPARE(r.err(), QByteArray());
}

void TestStartup::fileNamesAreBytes_data()
{
    QTest::addColumn<QString>("lang");
    QTest::newRow("UTF-8 locale") << QStringLiteral("C.UTF-8");
    QTest::newRow("C locale") << QStringLiteral("C");
}

void TestStartup::fileNamesAreBytes()
{
    // "caf\xe9.rio" is not valid UTF-8; decoded it would read as the name
    // "caf\xef\xbf\xbd.rio" (U+FFFD), which exists here with content of its own.
    QFETCH(QString, lang);
    ReceiverProcess r;
    r.setEnv(QStringLiteral("LANG"), lang);
    const QByteArray dir = QFile::encodeName(r.dir.path()) + '/';
    const QByteArray latin = "caf\xe9.rio";
    const QByteArray replaced = "caf\xef\xbf\xbd.rio";
    // QTemporaryDir cannot remove names it cannot decode.
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray &name : { latin, replaced, QByteArray("st\xe9.log") })
            ::unlink((dir + name).constData());
    });
    QVERIFY(writeRaw(dir + replaced, "someone else's\n"));
    QVERIFY(writeRaw(dir + latin, "stale\n"));
    r.port = freePort();
    // The shell hands the bytes over as they are; QProcess would encode text.
    r.process.setProgram(QStringLiteral("/bin/sh"));
    r.process.setArguments({ QStringLiteral("-c"),
                             QStringLiteral("exec \"$0\" -p \"$1\" -s \"$(printf 'st\\351.log')\" "
                                            "\"$(printf 'caf\\351.rio')\""),
                             receiverBinary(), QString::number(r.port) });
    r.process.start();
    QVERIFY(r.process.waitForStarted(10000));
    QVERIFY2(r.waitReady(), r.err().constData());
    QVERIFY(sendConnection(r.port, "^A1\nA2\n^"));
    QVERIFY(r.waitReady(2));
    QCOMPARE(readRaw(dir + latin), QByteArray("A1\nA2\n"));
    QCOMPARE(readRaw(dir + replaced), QByteArray("someone else's\n"));
    const QByteArray status = readRaw(dir + "st\xe9.log");
    QVERIFY2(status.endsWith("RIO " + latin), status.constData());
    QCOMPARE(readRaw(dir + "st\xef\xbf\xbd.log"), QByteArray("<missing>"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
