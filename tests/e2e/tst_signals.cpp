// Termination signals end the installed receiver cleanly: what it has
// received is written, every open connection gets its status record, the
// files end on a line feed and the exit status is 0.
#include "receiverprocess.h"

#include <csignal>

#include <sys/types.h>

class TestSignals : public QObject
{
    Q_OBJECT
private slots:
    void endsConnectionsCleanly_data();
    void endsConnectionsCleanly();
    void idleReceiverEnds_data();
    void idleReceiverEnds();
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

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
