// Receiving and splitting through the installed binary, headless, with real
// clients on 127.0.0.1.
#include "receiverprocess.h"

#include <QRegularExpression>

// Runs the receiver as a separate process, sends it bytes over TCP and compares the files it
// leaves with the expected text. The tests share no state: each one makes its own ReceiverProcess,
// waits until it is ready, sends, and then waits again before looking at the results. That second
// wait matters, because client and receiver run side by side and a file read too early could lack
// lines. It is the next ready text where the last client has left, the status record where another
// is still connected, or the process exit for a one-shot run.
class TestReceiver : public QObject
{
    Q_OBJECT
private slots:
    void byteExactLines();
    void fallbackMode_data();
    void fallbackMode();
    void staleFilesRemoved();
    void dateLinesAndTdpEnd();
    void statusRecordOverConnections();
    void oneShotEndsAfterClose();
    void oneShotWithOnlySplitLinesRunsOn();
    void twoClientsAtOnce();
    void resetConnectionEnds();
    void clientsInterleavedMidLine();
    void missingResultDirectory();
};

namespace {
// Every byte value but the delimiter and the line feed, inside one line.
QByteArray allBytes()
{
    // The result is 254 bytes long and includes NUL and the carriage return. The counter is an int
    // because an 8-bit one would wrap before reaching 256 and the loop would not end.
    QByteArray s;
    for (int b = 0; b < 256; ++b)
        if (b != '\n' && b != '^')
            s += char(b);
    return s;
}
}

void TestReceiver::byteExactLines()
{
    ReceiverProcess r;
    r.start({});
    QVERIFY(r.waitReady());
    // The delimiter switches between inside and outside a block, and text outside is dropped. So
    // "noise", "dropped" and "outside" vanish, while "C3 spl" and "it" join into "C3 split"
    // because no line feed came between them. The length 8 is needed for B2, as a plain literal
    // would end at its NUL.
    const QByteArray payload = "noise^A1 " + allBytes() + "\r\n" + QByteArray("B2\0zero\n", 8)
        + "C3 spl^dropped^it\n^outside^AC trace\nCO cover\n^^SF split\n^";
    TraceClient client;
    // Piece sizes run 1, 2, up to 7 and then start again at 1. The index moves on by the old step
    // before the step changes, so no byte is skipped or sent twice, and mid() shortens the last
    // piece.
    QVERIFY(client.connectTo(r.port));
    // Written in small uneven pieces, so reads cut lines and blocks anywhere.
    for (int i = 0, step = 1; i < payload.size(); i += step, step = step % 7 + 1) {
        QVERIFY(client.send(payload.mid(i, step)));
        // Hands the piece to the system at once. Without it, pieces could gather in the socket's
        // buffer and go out as one large write.
        client.socket.flush();
    }
    client.close();
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.file(QStringLiteral("testing.rio")),
             "A1 " + allBytes() + "\r\n" + QByteArray("B2\0zero\n", 8) + "C3 split\n");
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC trace\n"));
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("CO cover\n"));
    QCOMPARE(r.file(QStringLiteral("orbout.spt")), QByteArray("SF split\n"));
    // No line of the payload goes to these two files, and a file without lines must not be
    // created.
    QVERIFY(!QFile::exists(r.path(QStringLiteral("zorbalt.tpf"))));
    QVERIFY(!QFile::exists(r.path(QStringLiteral("pellixlt.tqf"))));
    QCOMPARE(r.out().count("Connected\n"), 1);
}

void TestReceiver::fallbackMode_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("rio");
    QTest::addColumn<QByteArray>("spt");
    // "<missing>" stands for a file that does not exist. With the SPT file alone named, the RIO
    // lines go there too, in the order they arrived.
    QTest::newRow("only SPT named") << QStringList { QStringLiteral("sub/ALL.SPT") } << QByteArray("<missing>")
                                    << QByteArray("A1\nPT x\nAC t\nCO c\nB2\n");
    // Once a RIO file is named, A1 and B2 leave the SPT file. The other three kinds still have no
    // file of their own and stay there.
    QTest::newRow("RIO and SPT named") << QStringList { QStringLiteral("r.rio"), QStringLiteral("sub/ALL.SPT") }
                                       << QByteArray("A1\nB2\n") << QByteArray("PT x\nAC t\nCO c\n");
}

void TestReceiver::fallbackMode()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, rio);
    QFETCH(QByteArray, spt);
    ReceiverProcess r;
    // The directory must exist before lines arrive: missingResultDirectory() shows that lines for
    // a file in an absent directory are lost.
    QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("sub")));
    r.start(files);
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^A1\nPT x\nAC t\nCO c\nB2\n^"));
    QVERIFY(r.waitReady(2));
    // The row that names no RIO file looks under the default name, to prove that fallback mode
    // does not create it.
    QCOMPARE(r.file(files.size() > 1 ? QStringLiteral("r.rio") : QStringLiteral("testing.rio")), rio);
    QCOMPARE(r.file(QStringLiteral("sub/ALL.SPT")), spt);
    QVERIFY(!QFile::exists(r.path(QStringLiteral("tracer.tdf"))));
    QVERIFY(!QFile::exists(r.path(QStringLiteral("orbancov.tio"))));
}

void TestReceiver::staleFilesRemoved()
{
    ReceiverProcess r;
    // Each QFile closes at the end of its turn, so the old content is on disk before the receiver
    // starts.
    for (const char *name : { "testing.rio", "tracer.tdf", "orbout.spt", "orbancov.tio" }) {
        QFile f(r.path(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("stale\n");
    }
    r.start({});
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^AC 1\n^"));
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC 1\n"));
    // Still stale after a connection without RIO lines: an old file is replaced when its first
    // line arrives, not when the receiver starts or a client connects.
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("stale\n"));
    QVERIFY(sendConnection(r.port, "^A1\nSF 2\nCO 3\n^"));
    QVERIFY(r.waitReady(3));
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1\n"));
    QCOMPARE(r.file(QStringLiteral("orbout.spt")), QByteArray("SF 2\n"));
    // The coverage file is the exception: new lines are added after the old content.
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("stale\nCO 3\n"));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC 1\n"));
}

void TestReceiver::dateLinesAndTdpEnd()
{
    ReceiverProcess r;
    // The locale changes the language of the ready text, so this test waits for "Pr" instead of
    // calling waitReady().
    r.setEnv(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    r.setEnv(QStringLiteral("LC_ALL"), QStringLiteral("fr_FR.UTF-8"));
    r.start({ QStringLiteral("split.spt") });
    QVERIFY(r.waitForLines("Pr", 1));
    QVERIFY(sendConnection(r.port, "^tdp end\n^"));
    QVERIFY(r.waitForLines("Pr", 2));
    // A "tdp end" line by itself does not create the SPT file. After "SF a" in the next connection
    // it is written like other lines.
    QVERIFY(!QFile::exists(r.path(QStringLiteral("split.spt"))));
    QVERIFY(sendConnection(r.port, "^SF a\ntdp end\n^"));
    QVERIFY(r.waitForLines("Pr", 3));
    QCOMPARE(r.file(QStringLiteral("split.spt")), QByteArray("SF a\ntdp end\n"));
    // Fallback mode without a TIO file sends the date line to the SPT file;
    // a run with the TIO file named writes it rewritten.
    ReceiverProcess t;
    t.setEnv(QStringLiteral("LC_ALL"), QStringLiteral("fr_FR.UTF-8"));
    t.start({});
    QVERIFY(t.waitForLines("Pr", 1));
    QVERIFY(sendConnection(t.port, "^DT anything at all\n^"));
    QVERIFY(t.waitForLines("Pr", 2));
    const QByteArray tio = t.file(QStringLiteral("orbancov.tio"));
    // The sum is 3 for DT and its space, 2 quotes, 24 for the date and 1 for the line feed. The
    // size also rules out a second line feed, which the $ in the pattern would let through. Day
    // and month names must be English although the run is in French.
    QCOMPARE(tio.size(), 30);
    QVERIFY2(QRegularExpression(QStringLiteral("^DT \"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                               "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\"\n$"))
                 .match(QString::fromLatin1(tio))
                 .hasMatch(),
             tio.constData());
}

void TestReceiver::statusRecordOverConnections()
{
    ReceiverProcess r;
    r.start({ QStringLiteral("-s"), QStringLiteral("run.log") });
    QVERIFY(r.waitReady());
    // A connection that sends nothing still gets a record, with six zero counts and no file names.
    QVERIFY(sendConnection(r.port, ""));
    QVERIFY(r.waitReady(2));
    const QByteArray empty = "#0 blocks have been written into the RIO file\n"
                             "#0 blocks have been written into the TIO file\n"
                             "#0 blocks have been written into the TDF file\n"
                             "#0 blocks have been written into the TPF file\n"
                             "#0 blocks have been written into the TQF file\n"
                             "#0 blocks have been written into the SPT file\n";
    QCOMPARE(r.file(QStringLiteral("run.log")), empty);
    QByteArray lines = "^";
    // Twelve lines in one block are counted as 12, so the "blocks" of the record are lines.
    for (int i = 0; i < 12; ++i)
        lines += "A" + QByteArray::number(i) + "\n";
    QVERIFY(sendConnection(r.port, lines + "CO a\nCO b\nCO c\n^"));
    QVERIFY(r.waitReady(3));
    QVERIFY(sendConnection(r.port, "^AC x\n^"));
    QVERIFY(r.waitReady(4));
    // Counts are totals for the run: the third record repeats 12 and 3 although its connection
    // sent one AC line. Names appear just for files with a count above zero. They have no
    // separator and no final line feed, so the next record's "#12" follows directly on the last
    // name.
    QCOMPARE(r.file(QStringLiteral("run.log")),
             empty
                 + "#12 blocks have been written into the RIO file\n"
                   "#3 blocks have been written into the TIO file\n"
                   "#0 blocks have been written into the TDF file\n"
                   "#0 blocks have been written into the TPF file\n"
                   "#0 blocks have been written into the TQF file\n"
                   "#0 blocks have been written into the SPT file\n"
                   "RIO testing.rioTIO orbancov.tio"
                   "#12 blocks have been written into the RIO file\n"
                   "#3 blocks have been written into the TIO file\n"
                   "#1 blocks have been written into the TDF file\n"
                   "#0 blocks have been written into the TPF file\n"
                   "#0 blocks have been written into the TQF file\n"
                   "#0 blocks have been written into the SPT file\n"
                   "RIO testing.rioTIO orbancov.tioTDF tracer.tdf");
}

void TestReceiver::oneShotEndsAfterClose()
{
    ReceiverProcess r;
    r.start({ QStringLiteral("--oneshot"), QStringLiteral("-s") });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^A1\nAC 2\n^"));
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1\n"));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC 2\n"));
    QVERIFY(r.file(QStringLiteral("duzodi.log")).startsWith("#1 blocks have been written into the RIO file\n"));
    // One ready text at the start and one after the close, so the one-shot run reports ready again
    // before it exits.
    QCOMPARE(r.out().count("Ready on port"), 2);
}

void TestReceiver::oneShotWithOnlySplitLinesRunsOn()
{
    ReceiverProcess r;
    r.start({ QStringLiteral("-o") });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^SF only\n^"));
    QVERIFY(r.waitReady(2));
    // Well past the countdown of six ticks: no activity was ever seen.
    QTest::qWait(1500);
    // SF lines do not count as activity for the one-shot countdown, so the process has to be alive
    // after the wait.
    QCOMPARE(r.process.state(), QProcess::Running);
    QCOMPARE(r.file(QStringLiteral("orbout.spt")), QByteArray("SF only\n"));
}

void TestReceiver::twoClientsAtOnce()
{
    ReceiverProcess r;
    r.start({ QStringLiteral("-s") });
    QVERIFY(r.waitReady());
    TraceClient a;
    TraceClient b;
    QVERIFY(a.connectTo(r.port));
    // Both connections must be accepted before data flows, or the test might serve one client
    // after the other.
    QVERIFY(r.waitForLines("Connected", 1));
    QVERIFY(b.connectTo(r.port));
    QVERIFY(r.waitForLines("Connected", 2));
    QByteArray expectA;
    QByteArray expectB;
    // Client a sends just RIO lines and b just TDF lines. Each file then has a single writer, and
    // its expected order does not depend on how the two streams mix.
    for (int i = 0; i < 50; ++i) {
        const QByteArray la = "A" + QByteArray::number(i) + " from a\n";
        const QByteArray lb = "AC " + QByteArray::number(i) + " from b\n";
        QVERIFY(a.send("^" + la + "^"));
        QVERIFY(b.send("^" + lb + "^"));
        expectA += la;
        expectB += lb;
    }
    a.close();
    // The first close writes its record; the window stays connected while
    // the second client is there.
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("duzodi.log")).count("#"), 6, 10000);
    QVERIFY(b.send("^AC late\n^"));
    b.close();
    QVERIFY(r.waitReady(2));
    // Exactly two, so the first client's close printed no ready text. Twelve "#" signs below are
    // two records of six count lines.
    QCOMPARE(r.out().count("Ready on port"), 2);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), expectA);
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), expectB + "AC late\n");
    QCOMPARE(r.file(QStringLiteral("duzodi.log")).count("#"), 12);
}

// A target that dies (reset) counts as gone: its complete lines are kept,
// the window shows the ready look, and a one-shot run ends.
void TestReceiver::resetConnectionEnds()
{
    ReceiverProcess r;
    r.start({ QStringLiteral("-o") });
    QVERIFY(r.waitReady());
    TraceClient client;
    QVERIFY(client.connectTo(r.port));
    QVERIFY(client.send("^A1\nA2\nA3 half"));
    // Wait for the whole lines to be on disk first, since a reset may discard bytes the receiver
    // has not read yet. It also shows that lines are written while their block is still open.
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("testing.rio")), QByteArray("A1\nA2\n"), 10000);
    client.reset();
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1\nA2\n"));
}

// Two targets whose lines arrive in pieces, one piece each in turn: every
// line is whole, and a half line left by a closing client joins nobody's.
void TestReceiver::clientsInterleavedMidLine()
{
    ReceiverProcess r;
    r.start({ QStringLiteral("-s") });
    QVERIFY(r.waitReady());
    TraceClient a;
    TraceClient b;
    QVERIFY(a.connectTo(r.port));
    QVERIFY(r.waitForLines("Connected", 1));
    QVERIFY(b.connectTo(r.port));
    QVERIFY(r.waitForLines("Connected", 2));
    // Joined, these give "A1 first half of a" and "A2 second of a". The receiver has to keep the
    // unfinished line and the inside or outside state separately for each connection.
    const QByteArrayList piecesA { "^A1 fir", "st half", " of a\nA2 se", "cond^dropped^ of a\n^" };
    const QByteArrayList piecesB { "^AC fi", "rst of", " b\nAC sec", "ond of b\n^^AC ha" };
    for (int i = 0; i < piecesA.size(); ++i) {
        QVERIFY(a.send(piecesA.at(i)));
        // An empty send buffer and a short pause make it likely that the receiver reads this piece
        // alone, before the other client's next one.
        QTRY_VERIFY(a.socket.bytesToWrite() == 0);
        QTest::qWait(20);
        QVERIFY(b.send(piecesB.at(i)));
        QTest::qWait(20);
    }
    b.close(); // with its half line
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("duzodi.log")).count("#"), 6, 10000);
    // A newcomer's first RIO line keeps the RIO file that a connected client
    // is writing to.
    QVERIFY(sendConnection(r.port, "^A3 third\n^"));
    // The newcomer's record is awaited while a is still connected. Closing a earlier would remove
    // the very case under test.
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("duzodi.log")).count("#"), 12, 10000);
    a.close();
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1 first half of a\nA2 second of a\nA3 third\n"));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC first of b\nAC second of b\n"));
}

void TestReceiver::missingResultDirectory()
{
    ReceiverProcess r;
    // The "no/such/dir" path is never created. The AC line is lost and counted as 0, while the RIO
    // lines before and after it must arrive and the process must keep running.
    r.start({ QStringLiteral("no/such/dir/t.tdf"), QStringLiteral("-s") });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^A1\nAC lost\nA2\n^"));
    // The record says the connection has been dealt with. (The second ready
    // text may be dropped on Windows while the first is still unread in the
    // pipe, as the test reads none during the connection.)
    QTRY_VERIFY_WITH_TIMEOUT(
        r.file(QStringLiteral("duzodi.log")).contains("#0 blocks have been written into the TDF file\n"), 10000);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1\nA2\n"));
    QCOMPARE(r.process.state(), QProcess::Running);
}

// Supplies an event loop without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
