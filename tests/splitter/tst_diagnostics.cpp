// The messages on standard error in-process: a stream nobody reads costs
// messages, never the caller's time, and says how many it lost once it is
// read; a stream that takes output gets every message of a burst, in order.
#include "diagnostics.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Standard error replaced by fd while the object lives.
struct StandardErrorAs
{
    int saved = -1;
    explicit StandardErrorAs(int fd)
    {
        Diagnostics::settle(5000);
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(fd, 2);
    }
    ~StandardErrorAs()
    {
        Diagnostics::settle(5000);
        ::dup2(saved, 2);
        ::close(saved);
    }
};

QByteArray drain(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}
}

class TestDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void unreadStreamDropsAndTellsHowMany();
    void burstArrivesWholeInOrder();
};

void TestDiagnostics::unreadStreamDropsAndTellsHowMany()
{
    int fds[2];
    QVERIFY(::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0);
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const int messages = 5000;
    const auto message = [](int i) { return "duzodi: message " + QByteArray::number(i).rightJustified(80, '.'); };
    QByteArray got;
    {
        StandardErrorAs err(fds[1]);
        // The pipe is full after a few dozen, and the writer finds it so.
        for (int i = 0; i < 100; ++i)
            Diagnostics::say(message(i));
        QVERIFY(!Diagnostics::settle(300));
        // Each of the others returns at once.
        for (int i = 100; i < messages; ++i)
            Diagnostics::say(message(i));
        // Read at last: the kept messages, then the count of the others.
        QElapsedTimer clock;
        clock.start();
        while (!got.contains("standard error took no output\n") && clock.elapsed() < 20000) {
            got += drain(fds[0]);
            QTest::qWait(5);
        }
        QVERIFY(Diagnostics::settle(5000));
        got += drain(fds[0]);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    const QList<QByteArray> lines = got.split('\n');
    QVERIFY2(got.endsWith(" more messages were dropped: standard error took no output\n"), got.right(200).constData());
    const QByteArray last = lines.at(lines.size() - 2);
    const qint64 dropped = last.mid(8, last.indexOf(' ', 8) - 8).toLongLong();
    const qsizetype said = lines.size() - 2;
    QCOMPARE(said + dropped, qint64(messages));
    QVERIFY2(said >= Diagnostics::QueueLimit, QByteArray::number(said).constData());
    // The kept ones are the first, whole and in order.
    for (qsizetype i = 0; i < said; ++i)
        QCOMPARE(lines.at(i), message(i));
}

void TestDiagnostics::burstArrivesWholeInOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr.txt")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const int messages = 20000;
    QByteArray want;
    {
        StandardErrorAs err(fd);
        for (int i = 0; i < messages; ++i) {
            const QByteArray message = "duzodi: message " + QByteArray::number(i);
            Diagnostics::say(message);
            want += message + '\n';
        }
        QVERIFY(Diagnostics::settle(20000));
    }
    ::close(fd);
    QFile f(dir.filePath(QStringLiteral("stderr.txt")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), want);
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
