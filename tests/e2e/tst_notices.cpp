// What the installed receiver tells on standard error beyond its messages:
// bytes a client sent that no rule writes, and a run that lost lines, whose
// exit status then tells a CI job that its trace is incomplete.
#include "receiverprocess.h"

#include <signal.h>

using namespace Qt::StringLiterals;

class TestNotices : public QObject
{
    Q_OBJECT
private slots:
    void unframedBytes_data();
    void unframedBytes();
    void lostLines_data();
    void lostLines();
    void lostLinesAtTermination();
    void droppedLongLineIsLost();
};

namespace {
const QByteArray caret = "; blocks begin and end with the delimiter, ASCII ^ (94)\n";
}

// Once per connection, when it ends.
void TestNotices::unframedBytes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("notice"); // empty: none
    QTest::addColumn<QByteArray>("rio");
    QTest::newRow("no delimiter at all") << QStringList() << QByteArray("R1 x\n")
                                         << "duzodi: a client sent 5 bytes outside any block, which were ignored" + caret
                                         << QByteArray("<missing>");
    QTest::newRow("between blocks") << QStringList() << QByteArray("ab^R1 ok\n^cd\n^R2 ok\n^e")
                                    << "duzodi: a client sent 6 bytes outside any block, which were ignored" + caret
                                    << QByteArray("R1 ok\nR2 ok\n");
    QTest::newRow("ends inside a block and a line")
        << QStringList() << QByteArray("^R1 ok\nR2 cut")
        << "duzodi: a client ended inside a line without its line feed, which was dropped" + caret
        << QByteArray("R1 ok\n");
    QTest::newRow("block closed, line not") << QStringList() << QByteArray("^R1 cut^")
                                            << "duzodi: a client ended inside a line without its line feed, which was "
                                               "dropped"
            + caret << QByteArray("<missing>");
    QTest::newRow("both") << QStringList() << QByteArray("x^R1 cut")
                          << "duzodi: a client sent 1 byte outside any block, which was ignored, and ended inside a "
                             "line without its line feed, which was dropped"
            + caret << QByteArray("<missing>");
    QTest::newRow("another delimiter") << QStringList { u"-d"_s, u"95"_s } << QByteArray("^R1 x\n^")
                                       << QByteArray("duzodi: a client sent 7 bytes outside any block, which were "
                                                     "ignored; blocks begin and end with the delimiter, ASCII _ (95)\n")
                                       << QByteArray("<missing>");
    QTest::newRow("a line feed as delimiter")
        << QStringList { u"-d"_s, u"10"_s } << QByteArray("R1 x\n")
        << QByteArray("duzodi: a client sent 4 bytes outside any block, which were ignored; blocks begin and end "
                      "with the delimiter, byte 10\n")
        << QByteArray("<missing>");
    QTest::newRow("whole blocks") << QStringList() << QByteArray("^R1 ok\n^^R2 ok\n^") << QByteArray()
                                  << QByteArray("R1 ok\nR2 ok\n");
    QTest::newRow("open block, whole lines") << QStringList() << QByteArray("^R1 ok\n") << QByteArray()
                                             << QByteArray("R1 ok\n");
    QTest::newRow("nothing sent") << QStringList() << QByteArray() << QByteArray() << QByteArray("<missing>");
}

void TestNotices::unframedBytes()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, notice);
    QFETCH(QByteArray, rio);
    ReceiverProcess r;
    r.start(args + QStringList { u"-s"_s });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, sent));
    QTRY_VERIFY(QFile::exists(r.path(u"duzodi.log"_s)));
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.file(u"testing.rio"_s), rio);
    QCOMPARE(r.err(), notice);
    // The next connection is told of on its own.
    QVERIFY(sendConnection(r.port, sent));
    QVERIFY(r.waitReady(3));
    QTRY_COMPARE(r.err(), notice + notice);
}

// A one-shot run whose lines or status records could not all be written
// ends with status 3 and one line that says what was lost.
void TestNotices::lostLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("summary"); // the last line of standard error
    QTest::newRow("every line written") << QStringList { u"-s"_s } << 0 << QByteArray();
    QTest::newRow("one file in a missing folder")
        << QStringList { u"none/t.rio"_s } << 3
        << QByteArray("duzodi: incomplete trace: lines lost: 2 (2 in 'none/t.rio')\n");
    QTest::newRow("two files")
        << QStringList { u"none/t.rio"_s, u"none/t.tdf"_s } << 3
        << QByteArray("duzodi: incomplete trace: lines lost: 3 (2 in 'none/t.rio', 1 in 'none/t.tdf')\n");
    QTest::newRow("status file in a missing folder")
        << QStringList { u"-s"_s, u"none/run.log"_s } << 3
        << QByteArray("duzodi: incomplete trace: status records not written: 1 to 'none/run.log'\n");
    QTest::newRow("lines and the record")
        << QStringList { u"-s"_s, u"none/run.log"_s, u"none/t.tdf"_s } << 3
        << QByteArray("duzodi: incomplete trace: lines lost: 1 (1 in 'none/t.tdf'); status records not written: 1 "
                      "to 'none/run.log'\n");
}

void TestNotices::lostLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, summary);
    ReceiverProcess r;
    r.start(args + QStringList { u"-o"_s });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^R1 a\nR2 b\nAC c\n^"));
    QCOMPARE(r.waitExit(), status);
    if (summary.isEmpty()) {
        QCOMPARE(r.err(), QByteArray());
    } else {
        QVERIFY2(r.err().endsWith(summary), r.err().constData());
        QCOMPARE(r.err().count("incomplete trace"), 1);
    }
}

// A run ended by a termination signal tells the same.
void TestNotices::lostLinesAtTermination()
{
    ReceiverProcess r;
    r.start({ u"none/t.rio"_s });
    QVERIFY(r.waitReady());
    QVERIFY(sendConnection(r.port, "^R1 a\n^"));
    QVERIFY(r.waitReady(2));
    QVERIFY(::kill(pid_t(r.process.processId()), SIGTERM) == 0);
    QCOMPARE(r.waitExit(), 3);
    QVERIFY2(r.err().endsWith("duzodi: incomplete trace: lines lost: 1 (1 in 'none/t.rio')\n"), r.err().constData());
}

// A long line for a file in a folder that does not exist, with no
// temporary folder either, is lost by the time its line feed comes, said
// once: a lost line like any other.
void TestNotices::droppedLongLineIsLost()
{
    ReceiverProcess r;
    r.setEnv(u"TMPDIR"_s, r.path(u"no-temporary-folder"_s));
    r.start({ u"none/t.rio"_s, u"-o"_s });
    QVERIFY(r.waitReady());
    TraceClient client;
    QVERIFY(client.connectTo(r.port));
    QVERIFY(client.send("^R1 " + QByteArray(64 * 1024, 'x')));
    QVERIFY(client.send("\n^"));
    client.close();
    QCOMPARE(r.waitExit(), 3);
    QVERIFY2(r.err().startsWith("duzodi: ") && r.err().contains("'none/t.rio'"), r.err().constData());
    QVERIFY2(r.err().endsWith("duzodi: incomplete trace: lines lost: 1 (1 in 'none/t.rio')\n"), r.err().constData());
}

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
