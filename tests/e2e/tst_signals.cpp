// Termination signals end the installed receiver cleanly: what it has
// received is written, every open connection gets its status record, the
// files end on a line feed and the exit status is 0. A receiver killed
// inside a write leaves a torn line, which the next run cuts back.
#include "receiverprocess.h"

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

class TestSignals : public QObject
{
    Q_OBJECT
private slots:
    void endsConnectionsCleanly_data();
    void endsConnectionsCleanly();
    void idleReceiverEnds_data();
    void idleReceiverEnds();
    void killedInsideALargeWrite();
};

namespace {
const QByteArray lastRecord = "#2 blocks have been written into the RIO file\n"
                              "#1 blocks have been written into the TIO file\n"
                              "#0 blocks have been written into the TDF file\n"
                              "#0 blocks have been written into the TPF file\n"
                              "#0 blocks have been written into the TQF file\n"
                              "#0 blocks have been written into the SPT file\n"
                              "RIO testing.rioTIO orbancov.tio";
const QByteArray tioOnly = "#0 blocks have been written into the RIO file\n"
                            "#1 blocks have been written into the TIO file\n"
                            "#0 blocks have been written into the TDF file\n"
                            "#0 blocks have been written into the TPF file\n"
                            "#0 blocks have been written into the TQF file\n"
                            "#0 blocks have been written into the SPT file\n"
                            "TIO orbancov.tio";

void addSignalRows()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}
}

void TestSignals::endsConnectionsCleanly_data()
{
    addSignalRows();
}

void TestSignals::endsConnectionsCleanly()
{
    QFETCH(int, signalNumber);
    ReceiverProcess r;
    r.start({ QStringLiteral("-s"), QStringLiteral("run.log") });
    QVERIFY(r.waitReady());
    TraceClient first;
    TraceClient second;
    QVERIFY(first.connectTo(r.port));
    QVERIFY(second.connectTo(r.port));
    QVERIFY(r.waitForLines("Connected", 2));
    // Whole lines in a block that is still open, and a line cut half-way:
    // the signal comes before either client closes, and may come before the
    // receiver has even taken the bytes from the system.
    QVERIFY(first.send("^A1\nA2\n"));
    QVERIFY(second.send("^CO kept\nAC half a li"));
    QVERIFY(::kill(pid_t(r.process.processId()), signalNumber) == 0);
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);

    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1\nA2\n"));
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("CO kept\n"));
    const QByteArray tdf = r.file(QStringLiteral("tracer.tdf"));
    QVERIFY2(tdf == "<missing>" || tdf.isEmpty(), tdf.constData());
    // One record per connection; the counts are the run's, so the last
    // record holds every line, whichever connection ended first.
    const QByteArray status = r.file(QStringLiteral("run.log"));
    QCOMPARE(status.count("blocks have been written into the RIO file"), 2);
    QVERIFY2(status.endsWith(lastRecord), status.constData());
    // The half line is said once, as for a client that closes inside a line.
    QCOMPARE(r.err(), QByteArray("duzodi: a client ended inside a line without its line feed, which was dropped; "
                                 "blocks begin and end with the delimiter, ASCII ^ (94)\n"));
}

void TestSignals::idleReceiverEnds_data()
{
    addSignalRows();
}

void TestSignals::idleReceiverEnds()
{
    // After a closed connection and with none open: nothing more is written.
    QFETCH(int, signalNumber);
    ReceiverProcess r;
    r.start({ QStringLiteral("-s"), QStringLiteral("run.log") });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^CO kept\n^"));
    QVERIFY(r.waitReady(2));
    QVERIFY(::kill(pid_t(r.process.processId()), signalNumber) == 0);
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("CO kept\n"));
    QCOMPARE(r.file(QStringLiteral("run.log")), tioOnly);
}

void TestSignals::killedInsideALargeWrite()
{
    // A long line is copied into its file with one large write; kill -9 in
    // the middle of it makes the system stop the copy at a page, and the
    // file ends inside the line. The next run keeps what is there and puts
    // a line feed before its first line, so nothing is glued to it.
    if (windowsReceiver())
        QSKIP("a kill -9 of the runner does not end the Windows build inside its write");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tio = dir.filePath(QStringLiteral("orbancov.tio"));
    const QByteArray whole = "CO whole 1\nCO whole 2\n";
    const QByteArray longLine = "CO " + QByteArray(64 * 1024 * 1024, 'x');
    qint64 torn = -1;
    QByteArray tornFile;
    for (int attempt = 0; attempt < 5 && torn < 0; ++attempt) {
        QFile::remove(tio);
        ReceiverProcess r;
        r.process.setWorkingDirectory(dir.path());
        r.start({});
        QVERIFY(r.waitReady());
        QVERIFY(sendConnection(r.port, "^" + whole + "^"));
        QTRY_COMPARE(readAll(tio), whole);
        TraceClient client;
        QVERIFY(client.connectTo(r.port));
        // Kept in a spool until its line feed, then copied in one write.
        QVERIFY(client.send("^" + longLine));
        QVERIFY(client.send("\n^"));
        QElapsedTimer clock;
        clock.start();
        struct stat st = {};
        const QByteArray name = QFile::encodeName(tio);
        while (clock.elapsed() < 20000 && (::stat(name.constData(), &st) != 0 || st.st_size <= whole.size())) {
        }
        QVERIFY(::kill(pid_t(r.process.processId()), SIGKILL) == 0);
        QVERIFY(r.process.waitForFinished(10000));
        const QByteArray left = readAll(tio);
        QVERIFY2(left.startsWith(whole), left.left(40).constData());
        if (!left.endsWith('\n'))
            torn = left.size() - whole.size();
        tornFile = left;
    }
    if (torn < 0)
        QSKIP("the kill never came inside the write");

    ReceiverProcess next;
    next.process.setWorkingDirectory(dir.path());
    next.start({});
    QVERIFY(next.waitReady());
    QVERIFY(sendConnection(next.port, "^CO next run\n^"));
    QTRY_COMPARE(readAll(tio), tornFile + "\nCO next run\n");
    QVERIFY(::kill(pid_t(next.process.processId()), SIGTERM) == 0);
    QCOMPARE(next.waitExit(), 0);
    QCOMPARE(next.err(), QByteArray("duzodi: result file 'orbancov.tio' did not end with a line feed: one is added "
                                    "before this run's lines\n"));
}

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
