// A FIFO named as a result file, with nobody reading it: the installed
// receiver loses that file's lines with one message, serves the other files
// and clients, never removes the FIFO, and a one-shot run still ends, with
// the status of a run that lost lines and a summary of them. With a reader,
// fast or slow, the FIFO takes every line whole, as a file would.
#include "receiverprocess.h"

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFifo : public QObject
{
    Q_OBJECT
private slots:
    void fifoWithoutReader();
    void statusFifoWithoutReader();
    void fifoWithReaderTakesEveryLine_data();
    void fifoWithReaderTakesEveryLine();
};

void TestFifo::fifoWithoutReader()
{
    ReceiverProcess r;
    const QString fifo = r.path(QStringLiteral("pipe.tdf"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
    r.start({ QStringLiteral("pipe.tdf"), QStringLiteral("-o"), QStringLiteral("-s") });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^AC lost\nA1 kept\nAC lost too\n^^A2 kept\n^"));
    QTRY_VERIFY_WITH_TIMEOUT(r.file(QStringLiteral("duzodi.log")).contains("SPT file\n"), 10000);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1 kept\nA2 kept\n"));
    QVERIFY(sendConnection(r.port, "^AC lost again\nA3 kept\n^"));
    QCOMPARE(r.waitExit(), 3);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A3 kept\n"));
    const QByteArray status = r.file(QStringLiteral("duzodi.log"));
    QVERIFY2(status.contains("#0 blocks have been written into the TDF file\n"), status.constData());
    QVERIFY2(status.contains("#2 blocks have been written into the RIO file\n"), status.constData());
    // One message per file per connection, then the run's summary.
    QCOMPARE(r.err().count("pipe.tdf"), 3);
    QVERIFY2(r.err().endsWith("duzodi: incomplete trace: lines lost: 3 (3 in 'pipe.tdf')\n"), r.err().constData());
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// The status record has nowhere to go; nothing waits for it, and the run
// ends with the status of an incomplete trace.
void TestFifo::statusFifoWithoutReader()
{
    ReceiverProcess r;
    const QString fifo = r.path(QStringLiteral("pipe.log"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
    r.start({ QStringLiteral("-o"), QStringLiteral("-s"), QStringLiteral("pipe.log") });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^A1 kept\n^"));
    QCOMPARE(r.waitExit(), 3);
    // Said when the record fails, then summed up at the end.
    QCOMPARE(r.err(), QByteArray("duzodi: cannot write status file 'pipe.log': No such device or address\n"
                                 "duzodi: incomplete trace: status records not written: 1 to 'pipe.log'\n"));
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1 kept\n"));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

void TestFifo::fifoWithReaderTakesEveryLine_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("a reader as fast as it goes") << 200000 << 65536 << 0;
    QTest::newRow("a slow reader, 4 KiB every 2 ms") << 60000 << 4096 << 2;
}

void TestFifo::fifoWithReaderTakesEveryLine()
{
    QFETCH(int, lines);
    QFETCH(int, pieceBytes);
    QFETCH(int, pauseMs);
    ReceiverProcess r;
    const QByteArray fifo = QFile::encodeName(r.path(QStringLiteral("fast.tdf")));
    QVERIFY(::mkfifo(fifo.constData(), 0666) == 0);
    // The reader is there before the receiver opens the FIFO.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QByteArray got;
    std::atomic<bool> stop { false };
    std::thread reading([&] {
        std::vector<char> piece(static_cast<size_t>(pieceBytes), 0);
        while (!stop.load()) {
            const ssize_t n = ::read(reader, piece.data(), piece.size());
            if (n > 0)
                got.append(piece.data(), int(n));
            if (n > 0 && pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            if (n <= 0) {
                struct pollfd ready = { reader, POLLIN, 0 };
                ::poll(&ready, 1, 10);
            }
        }
    });
    r.start({ QStringLiteral("fast.tdf"), QStringLiteral("-o") });
    QVERIFY(r.waitReady());
    QByteArray stream = "^";
    QByteArray expected;
    for (int i = 0; i < lines; ++i) {
        const QByteArray line = "AC line " + QByteArray::number(i) + "\n";
        stream += line;
        expected += line;
    }
    QVERIFY(sendConnection(r.port, stream + "^"));
    const int status = r.waitExit();
    // What the receiver wrote is in the pipe or read by now.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), expected.size(), 30000);
    stop.store(true);
    reading.join();
    ::close(reader);
    QCOMPARE(status, 0);
    QCOMPARE(r.err(), QByteArray());
    QVERIFY(got == expected);
}

QTEST_GUILESS_MAIN(TestFifo)
#include "tst_fifo.moc"
