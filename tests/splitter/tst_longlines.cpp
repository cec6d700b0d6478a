// Lines longer than the splitter keeps in memory: kept in a private spool
// until their line feed, then copied into their file whole; nothing of them
// reaches a file before that, nothing is left when they never end, and no
// other client waits for them.
#include "prefixtable.h"
#include "splitterfixture.h"
#include "stderrcapture.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>

#include <optional>

using splittertest::Driver;
using splittertest::Fixture;

namespace {
// A small hold limit, so a line of a few hundred bytes counts as long.
constexpr qsizetype Limit = 32;

QByteArray longLine(const QByteArray &code, int length, char fill = 'x')
{
    return code + ' ' + QByteArray(length - code.size() - 2, fill) + '\n';
}

// The write calls this process has made so far (every thread's).
qint64 writeCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

QStringList entries(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
}

class TestLongLines : public QObject
{
    Q_OBJECT
private slots:
    void arrivesWhole_data();
    void arrivesWhole();
    void nothingBeforeTheLineFeed();
    void unfinishedLineLeavesNothing_data();
    void unfinishedLineLeavesNothing();
    void unfinishedLineRemovesNoStaleFile();
    void otherClientsNeverWait();
    void outsideChangesKept_data();
    void outsideChangesKept();
    void shreddedBlocksTakeOneWritePerRead();
    void longDateLineRewritten();
    void longLineToUnopenableFileLost();
    void missingDirectorySpoolsInTemporaryDirectory();
    void lineFeedDelimiterKeepsNothing();
};

void TestLongLines::arrivesWhole_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray rio = longLine("A1", 500);
    QTest::newRow("one long line") << "^" + rio + "^" << int(RIO) << rio;
    QTest::newRow("long line over several blocks")
        << "^" + rio.left(100) + "^dropped^" + rio.mid(100) + "^" << int(RIO) << rio;
    QTest::newRow("short lines around a long one")
        << "^A1 a\n" + rio + "A2 b\n^" << int(RIO) << "A1 a\n" + rio + "A2 b\n";
    const QByteArray tdf = longLine("AC", 700, 'y');
    QTest::newRow("two long lines in a row") << "^" + tdf + tdf + "^" << int(TDF) << tdf + tdf;
    QByteArray zeros = longLine("A1", 300);
    zeros[50] = '\0';
    QTest::newRow("zero byte in a long line") << "^" + zeros + "^" << int(RIO) << zeros;
    const QByteArray big = longLine("CO", 3 << 20, 'b');
    QTest::newRow("three megabytes") << "^CO small\n" + big + "^" << int(TIO) << "CO small\n" + big;
}

void TestLongLines::arrivesWhole()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, channel);
    QFETCH(QByteArray, expected);
    for (const qsizetype piece : { qsizetype(7), qsizetype(64), qsizetype(70000), stream.size() }) {
        if (piece < 64 && stream.size() > 100000)
            continue; // a byte at a time says nothing more for the big line
        Fixture f;
        Driver *s = f.make(Limit);
        s->newConnect(1);
        f.feedInPieces(stream, piece);
        QCOMPARE(f.content(channel), expected);
        QCOMPARE(s->blockCount(channel), qint64(expected.count('\n')));
        QVERIFY(!s->isSpooling(1));
    }
}

// A reader polling the file while a long line trickles in never sees a
// part of it: the file holds the lines before it, then the whole line. The
// spool has no name: the directory holds no file of it meanwhile. (Windows
// has no unnamed files: there the spool is a hidden file nobody else may
// open, gone once the line is in.)
void TestLongLines::nothingBeforeTheLineFeed()
{
    Fixture f;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feed("^A1 before\n^");
    f.settle();
    const QStringList before = entries(f.dir);
    const QByteArray line = longLine("A2", 100000, 't');
    f.feed("^");
    for (qsizetype at = 0; at + 1 < line.size(); at += 997) {
        f.feed(line.mid(at, qMin<qsizetype>(997, line.size() - 1 - at)));
        QCOMPARE(f.content(RIO), QByteArray("A1 before\n"));
        QVERIFY(s->isSpooling(1));
    }
#ifndef Q_OS_WIN
    QCOMPARE(entries(f.dir), before);
#endif
    f.feed("\n^");
    QCOMPARE(f.content(RIO), "A1 before\n" + line);
    QCOMPARE(s->blockCount(RIO), qint64(2));
    QCOMPARE(entries(f.dir), before);
}

// A long line whose connection ends before its line feed leaves nothing in
// any file, and the file is free for the next client at once.
void TestLongLines::unfinishedLineLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("alone") << QByteArray("^A1 ") + QByteArray(400, 'z') << QByteArray();
    QTest::newRow("after whole lines") << QByteArray("^A1 kept\n^^A2 ") + QByteArray(400, 'z')
                                       << QByteArray("A1 kept\n");
    QTest::newRow("across blocks") << QByteArray("^A1 kept\nA2 ") + QByteArray(100, 'z') + "^out^"
            + QByteArray(300, 'z')
                                   << QByteArray("A1 kept\n");
}

void TestLongLines::unfinishedLineLeavesNothing()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, expected);
    Fixture f;
    f.settings.statusWanted = true;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces(stream, 50);
    QVERIFY(s->isSpooling(1));
    QCOMPARE(f.size(RIO), qint64(expected.size()));
    s->endConnect(1);
    QCOMPARE(f.content(RIO), expected.isEmpty() ? QByteArray("<missing>") : expected);
    QCOMPARE(s->blockCount(RIO), qint64(expected.count('\n')));
    QVERIFY(f.status().startsWith("#" + QByteArray::number(expected.count('\n'))
                                  + " blocks have been written into the RIO file\n"));
    s->newConnect(2);
    f.feed("^A9 next\n^", 2);
    QVERIFY(f.content(RIO).endsWith("A9 next\n"));
}

// Only a line removes a stale file: a line that never ends is no line, so
// the files of the earlier run stay as they were.
void TestLongLines::unfinishedLineRemovesNoStaleFile()
{
    Fixture f;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feed("^A1 keep\nAC trace\n^");
    s->endConnect(1);
    s->newConnect(2);
    f.feedInPieces("^A2 " + QByteArray(100000, 'w'), 4096, 2);
    s->endConnect(2);
    QCOMPARE(f.content(RIO), QByteArray("A1 keep\n"));
    QCOMPARE(f.content(TDF), QByteArray("AC trace\n"));
}

// Client 1 sits inside a long line for RIO. Client 2's lines for the same
// file and for another one are in their files at once, its status record
// is written when it goes, and client 1's line follows when it ends: lines
// go in the order they complete.
void TestLongLines::otherClientsNeverWait()
{
    Fixture f;
    f.settings.statusWanted = true;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    s->newConnect(2);
    const QByteArray held = longLine("A1", 300);
    f.feed("^" + held.left(200), 1);
    f.feed("^A2 b\n^^CO c\n^", 2);
    QCOMPARE(f.content(RIO), QByteArray("A2 b\n"));
    QCOMPARE(f.content(TIO), QByteArray("CO c\n"));
    s->endConnect(2);
    QVERIFY2(f.status().startsWith("#1 blocks have been written into the RIO file\n"
                                   "#1 blocks have been written into the TIO file\n"),
             f.status().constData());
    f.feed(held.mid(200) + "A3 own\n^", 1);
    QCOMPARE(f.content(RIO), "A2 b\n" + held + "A3 own\n");
    QCOMPARE(s->blockCount(RIO), qint64(3));
}

// What another program does to the file while a line is spooled stays done:
// the line is appended to the file as it is then.
void TestLongLines::outsideChangesKept_data()
{
    QTest::addColumn<bool>("truncate");
    QTest::addColumn<QByteArray>("outside");
    QTest::newRow("truncated from outside") << true << QByteArray("X1 outside\n");
    QTest::newRow("appended from outside") << false << QByteArray("X2 appended\n");
}

void TestLongLines::outsideChangesKept()
{
    QFETCH(bool, truncate);
    QFETCH(QByteArray, outside);
    Fixture f;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feed("^A1 first\n^");
    const QByteArray line = longLine("A2", 5000);
    f.feed("^" + line.left(3000));
    f.settle();
    {
        QFile other(f.path(RIO));
        QVERIFY(other.open(truncate ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append));
        other.write(outside);
    }
    f.feed(line.mid(3000) + "^");
    const QByteArray kept = truncate ? outside : "A1 first\n" + outside;
    QCOMPARE(f.content(RIO), kept + line);
}

// A long line sent a byte per block costs one spool write per read, not one
// per block; the result file gets one write for the whole line.
void TestLongLines::shreddedBlocksTakeOneWritePerRead()
{
#ifdef Q_OS_WIN
    QSKIP("the system's count of write calls is Linux's (under Wine it counts Wine's own)");
#endif
    if (writeCalls() < 0)
        QSKIP("/proc/self/io is not readable here");
    Fixture f;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feed("^A1 " + QByteArray(100, 's') + "^"); // spooled from here on
    QByteArray shredded;
    for (int i = 0; i < 20000; ++i)
        shredded += "^x^";
    const int reads = 10;
    const qint64 before = writeCalls();
    for (int i = 0; i < reads; ++i)
        f.feed(shredded);
    f.feed("^\n^");
    f.settle();
    const qint64 calls = writeCalls() - before;
    QVERIFY2(calls <= reads + 3, qPrintable(QStringLiteral("%1 write calls for %2 reads").arg(calls).arg(reads)));
    QCOMPARE(f.content(RIO), "A1 " + QByteArray(100, 's') + QByteArray(reads * 20000, 'x') + "\n");
}

void TestLongLines::longDateLineRewritten()
{
    Fixture f;
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("^DT " + QByteArray(1000, 'd') + "\nCO after\n^", 40);
    QVERIFY(!s->isSpooling(1));
    const QByteArray tio = f.content(TIO);
    QVERIFY2(QRegularExpression(QStringLiteral("^DT \"\\w{3} \\w{3} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\"\nCO after\n$"))
                 .match(QString::fromLatin1(tio))
                 .hasMatch(),
             tio.constData());
    QCOMPARE(s->blockCount(TIO), qint64(2));
}

void TestLongLines::longLineToUnopenableFileLost()
{
    Fixture f;
    f.setName(TDF, f.dir.filePath(QStringLiteral("missing/dir/tracer.tdf")));
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("^AC " + QByteArray(300, 'l') + "\nA1 fine\nAC short lost\n^", 25);
    QCOMPARE(s->blockCount(TDF), qint64(0));
    QCOMPARE(f.content(RIO), QByteArray("A1 fine\n"));
}

// A long line for a file whose directory is missing is kept in the
// temporary directory: it gets in whole when the directory is made before its
// line feed, and is lost with its file's one failure message when it is not.
void TestLongLines::missingDirectorySpoolsInTemporaryDirectory()
{
    Fixture f;
    const QString temp = f.dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temp));
    // The temporary directory is the test's own (TMPDIR here, TMP and TEMP on Windows).
    const char *const variables[] = { "TMPDIR", "TMP", "TEMP" };
    QList<std::optional<QByteArray>> old;
    for (const char *name : variables) {
        old.append(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
        qputenv(name, QFile::encodeName(temp));
    }
    const auto restore = qScopeGuard([&] {
        for (int i = 0; i < 3; ++i) {
            if (old.at(i))
                qputenv(variables[i], *old.at(i));
            else
                qunsetenv(variables[i]);
        }
    });
    QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(temp).canonicalPath());
    f.setName(TDF, f.dir.filePath(QStringLiteral("later/tracer.tdf")));
    testsupport::StderrCapture err(f.dir.filePath(QStringLiteral("stderr.txt")));
    Driver *s = f.make(Limit);
    const QByteArray line = longLine("AC", 300);
    s->newConnect(1);
    f.feedInPieces("^" + line.chopped(1), 25);
    QVERIFY(s->isSpooling(1));
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("later")));
    f.feed("\n^");
    QCOMPARE(f.content(TDF), line);
    QCOMPARE(s->blockCount(TDF), qint64(1));
    s->endConnect(1);
    QCOMPARE(err.text(), QByteArray());
    // The spool had no name there, and nothing of it is left.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());

    // Still missing at the line feed: the file cannot be opened.
    f.setName(TDF, f.dir.filePath(QStringLiteral("missing/tracer.tdf")));
    s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("^" + line + "A1 fine\n^", 25);
    QCOMPARE(s->blockCount(TDF), qint64(0));
    QCOMPARE(f.content(RIO), QByteArray("A1 fine\n"));
    QCOMPARE(err.text(), "duzodi: cannot write result file '" + f.settings.resultFileName[TDF]
                 + "': No such file or directory\n");
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

// With a line feed as the delimiter no line ever completes: however much
// arrives, nothing reaches a file.
void TestLongLines::lineFeedDelimiterKeepsNothing()
{
    Fixture f({}, '\n');
    Driver *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("\nA1 " + QByteArray(5000, 'n') + "\n\nAC " + QByteArray(5000, 'm'), 300);
    s->endConnect(1);
    for (int c = 0; c < ChannelCount; ++c) {
        QVERIFY2(f.size(c) == 0, splittertest::defaultNames[c]);
        QCOMPARE(s->blockCount(c), qint64(0));
    }
}

QTEST_GUILESS_MAIN(TestLongLines)
#include "tst_longlines.moc"
