// What the installed receiver tells on standard error beyond its messages:
// bytes a client sent that no rule writes, and a run that lost lines, whose
// exit status then tells a CI job that its trace is incomplete.
#include "receiverprocess.h"

#include <algorithm>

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
    void messagesFollowTheLocale_data();
    void messagesFollowTheLocale();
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

// Every message of a run on standard error is in the language of the
// locale, from the words of its command line to its summary; a file name
// that is no valid UTF-8 comes out as the bytes it was given. An expected
// line ending in "*" is a beginning: the system's reason follows, in the
// language the system has.
void TestNotices::messagesFollowTheLocale_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("ready");
    QTest::addColumn<QByteArrayList>("lines");
    const QByteArrayList english {
        "duzodi: '-x' ignored: it is neither an option nor a result file name (.rio .tpf .tqf .tio .tdf .spt)",
        "duzodi: cannot write result file 'none/caf\xe9.rio': *",
        "duzodi: cannot write status file 'none/st\xe9.log': *",
        "duzodi: a client sent 4 bytes outside any block, which were ignored; blocks begin and end with the "
        "delimiter, ASCII ^ (94)",
        "duzodi: incomplete trace: lines lost: 2 (2 in 'none/caf\xe9.rio'); status records not written: 1 to "
        "'none/st\xe9.log'",
    };
    const QByteArrayList french {
        u"duzodi : '-x' ignoré : ce n'est ni une option ni un nom de fichier de résultats "
        "(.rio .tpf .tqf .tio .tdf .spt)"_s.toUtf8(),
        u"duzodi : impossible d'écrire le fichier de résultats 'none/caf"_s.toUtf8() + "\xe9.rio' : *",
        u"duzodi : impossible d'écrire le fichier d'état 'none/st"_s.toUtf8() + "\xe9.log' : *",
        u"duzodi : un client a envoyé 4 octets hors de tout bloc, octets ignorés ; les blocs commencent et "
        "finissent par le délimiteur, ASCII ^ (94)"_s.toUtf8(),
        u"duzodi : trace incomplète : lignes perdues : 2 (2 dans 'none/caf"_s.toUtf8() + "\xe9.rio'); "
            + u"rapports d'état non écrits : 1 dans 'none/st"_s.toUtf8() + "\xe9.log'",
    };
    const QByteArray englishReady = "Ready on port";
    const QByteArray frenchReady = u"Prêt sur le port"_s.toUtf8();
    QTest::newRow("English") << "LANG" << "C.UTF-8" << englishReady << english;
    QTest::newRow("French, LANG") << "LANG" << "fr_FR.UTF-8" << frenchReady << french;
    QTest::newRow("French, LC_MESSAGES") << "LC_MESSAGES" << "fr_FR.UTF-8" << frenchReady << french;
    QTest::newRow("French, LANGUAGE") << "LANGUAGE" << "fr" << frenchReady << french;
}

void TestNotices::messagesFollowTheLocale()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QByteArray, ready);
    QFETCH(QByteArrayList, lines);
    ReceiverProcess r;
    r.setEnv(variable, value);
    r.port = freePort();
    // The shell hands the bytes over as they are; QProcess would encode text.
    r.process.setProgram(u"/bin/sh"_s);
    r.process.setArguments({ u"-c"_s,
                             u"exec \"$0\" --quiet -p \"$1\" -o -x \"$(printf 'none/caf\\351.rio')\" "
                             "-s \"$(printf 'none/st\\351.log')\""_s,
                             receiverBinary(), QString::number(r.port) });
    r.process.start();
    QVERIFY(r.process.waitForStarted(10000));
    QVERIFY2(r.waitForLines(ready, 1), r.err().constData());
    QVERIFY(sendConnection(r.port, "ab^R1 x\nR2 y\n^cd"));
    QCOMPARE(r.waitExit(), 3);
    QByteArrayList said = r.err().split('\n');
    QCOMPARE(said.takeLast(), QByteArray());
    QCOMPARE(said.size(), lines.size());
    // The command line's word comes first and the summary last; the run's
    // own messages come in the order their threads tell them.
    QCOMPARE(said.first(), lines.first());
    QCOMPARE(said.last(), lines.last());
    for (const QByteArray &line : lines) {
        const bool beginning = line.endsWith('*');
        const QByteArray text = beginning ? line.chopped(1) : line;
        const auto found = std::find_if(said.cbegin(), said.cend(), [&](const QByteArray &s) {
            return beginning ? s.startsWith(text) && s.size() > text.size() : s == text;
        });
        QVERIFY2(found != said.cend(), line.constData());
    }
}

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
