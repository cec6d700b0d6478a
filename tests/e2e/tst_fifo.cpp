// A FIFO named as a result file, with nobody reading it: the installed
// receiver loses that file's lines with one message, serves the other files
// and clients, never removes the FIFO, and a one-shot run still ends, with
// the status of a run that lost lines and a summary of them.
#include "receiverprocess.h"

#include <sys/stat.h>

class TestFifo : public QObject
{
    Q_OBJECT
private slots:
    void fifoWithoutReader();
    void statusFifoWithoutReader();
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

QTEST_GUILESS_MAIN(TestFifo)
#include "tst_fifo.moc"
