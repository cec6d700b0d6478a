// Lines longer than the splitter keeps in memory: written through to their
// file as they arrive, held for their client until they end, taken back when
// they never do, and other clients' lines for the same file wait in order.
#include "prefixtable.h"
#include "splitterfixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

using splittertest::Fixture;

namespace {
// A small hold limit, so a line of a few hundred bytes counts as long.
constexpr qsizetype Limit = 32;

QByteArray longLine(const QByteArray &code, int length, char fill = 'x')
{
    return code + ' ' + QByteArray(length - code.size() - 2, fill) + '\n';
}
}

class TestLongLines : public QObject
{
    Q_OBJECT
private slots:
    void writtenThroughWhole_data();
    void writtenThroughWhole();
    void unfinishedLineTakenBack_data();
    void unfinishedLineTakenBack();
    void otherClientWaitsForHeldFile();
    void otherFilesFlowWhileOneIsHeld();
    void holderClosingFreesWaiters();
    void longDateLineRewritten();
    void longLineToUnopenableFileLost();
    void lineFeedDelimiterKeepsNothing();
};

void TestLongLines::writtenThroughWhole_data()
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
}

void TestLongLines::writtenThroughWhole()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, channel);
    QFETCH(QByteArray, expected);
    for (const qsizetype piece : { qsizetype(7), qsizetype(64), stream.size() }) {
        Fixture f;
        TraceSplitter *s = f.make(Limit);
        s->newConnect(1);
        f.feedInPieces(stream, piece);
        QCOMPARE(f.content(channel), expected);
        QCOMPARE(s->blockCount(channel), int(expected.count('\n')));
    }
}

// A long line whose connection ends before its line feed leaves nothing in
// the file: the earlier lines are there and the file ends on a line feed.
void TestLongLines::unfinishedLineTakenBack_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("alone") << QByteArray("^A1 ") + QByteArray(400, 'z') << QByteArray("<empty>");
    QTest::newRow("after whole lines") << QByteArray("^A1 kept\n^^A2 ") + QByteArray(400, 'z')
                                       << QByteArray("A1 kept\n");
    QTest::newRow("across blocks") << QByteArray("^A1 kept\nA2 ") + QByteArray(100, 'z') + "^out^"
            + QByteArray(300, 'z')
                                   << QByteArray("A1 kept\n");
}

void TestLongLines::unfinishedLineTakenBack()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, expected);
    Fixture f;
    TraceSplitter *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces(stream, 50);
    const QByteArray kept = expected == "<empty>" ? QByteArray() : expected;
    QVERIFY2(f.size(RIO) > kept.size(), "the long line was not written through");
    s->endConnect(1);
    QCOMPARE(f.content(RIO), kept);
    QCOMPARE(s->blockCount(RIO), int(expected.count('\n')));
    // The file is no longer held: a later client's lines go to it.
    s->newConnect(2);
    f.feed("^A9 next\n^", 2);
    QVERIFY(f.content(RIO).endsWith("A9 next\n"));
}

// While client 1 writes a long line to RIO, client 2's RIO line and every
// line after it wait, in order, and client 2 is asked to stop sending.
void TestLongLines::otherClientWaitsForHeldFile()
{
    Fixture f;
    TraceSplitter *s = f.make(Limit);
    QSignalSpy stops(s, &TraceSplitter::stopReading);
    QSignalSpy resumes(s, &TraceSplitter::resumeReading);
    s->newConnect(1);
    s->newConnect(2);
    const QByteArray held = longLine("A1", 300);
    f.feed("^" + held.left(200), 1);
    f.feed("^A2 waits\n^^AC after it\n^", 2);
    QVERIFY(s->isWaiting(2));
    QCOMPARE(stops.count(), 1);
    QCOMPARE(stops.at(0).at(0).toULongLong(), quint64(2));
    QCOMPARE(f.content(TDF), QByteArray("<missing>"));
    QCOMPARE(s->blockCount(RIO), 0);

    f.feed(held.mid(200) + "^", 1);
    QVERIFY(!s->isWaiting(2));
    QCOMPARE(resumes.count(), 1);
    QCOMPARE(resumes.at(0).at(0).toULongLong(), quint64(2));
    QCOMPARE(f.content(RIO), held + "A2 waits\n");
    QCOMPARE(f.content(TDF), QByteArray("AC after it\n"));
    QCOMPARE(s->blockCount(RIO), 2);
    QCOMPARE(s->blockCount(TDF), 1);
}

void TestLongLines::otherFilesFlowWhileOneIsHeld()
{
    Fixture f;
    TraceSplitter *s = f.make(Limit);
    QSignalSpy stops(s, &TraceSplitter::stopReading);
    s->newConnect(1);
    s->newConnect(2);
    f.feed("^A1 " + QByteArray(200, 'h'), 1);
    f.feed("^AC trace\nCO cover\n^", 2);
    QCOMPARE(f.content(TDF), QByteArray("AC trace\n"));
    QCOMPARE(f.content(TIO), QByteArray("CO cover\n"));
    QCOMPARE(stops.count(), 0);
    // The holder's own short lines after its long one go on as usual.
    f.feed("\nA2 own\n^", 1);
    QCOMPARE(f.content(RIO), "A1 " + QByteArray(200, 'h') + "\nA2 own\n");
}

// The holder goes without ending its line: its bytes are taken back and the
// waiting client's lines are written.
void TestLongLines::holderClosingFreesWaiters()
{
    Fixture f;
    f.settings.statusWanted = true;
    TraceSplitter *s = f.make(Limit);
    QSignalSpy resumes(s, &TraceSplitter::resumeReading);
    s->newConnect(1);
    s->newConnect(2);
    f.feed("^A1 " + QByteArray(500, 'g'), 1);
    f.feed("^A2 first\nA3 second\n^", 2);
    QVERIFY(s->isWaiting(2));
    s->endConnect(1);
    QCOMPARE(resumes.count(), 1);
    QCOMPARE(f.content(RIO), QByteArray("A2 first\nA3 second\n"));
    QCOMPARE(s->blockCount(RIO), 2);
    // The record of the first close counts none of the lost bytes.
    QFile status(QFile::decodeName(f.settings.statusFileName));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QVERIFY(status.readAll().startsWith("#0 blocks have been written into the RIO file\n"));
}

void TestLongLines::longDateLineRewritten()
{
    Fixture f;
    TraceSplitter *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("^DT " + QByteArray(1000, 'd') + "\nCO after\n^", 40);
    const QByteArray tio = f.content(TIO);
    QVERIFY2(QRegularExpression(QStringLiteral("^DT \"\\w{3} \\w{3} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\"\nCO after\n$"))
                 .match(QString::fromLatin1(tio))
                 .hasMatch(),
             tio.constData());
    QCOMPARE(s->blockCount(TIO), 2);
}

void TestLongLines::longLineToUnopenableFileLost()
{
    Fixture f;
    f.setName(TDF, f.dir.filePath(QStringLiteral("missing/dir/tracer.tdf")));
    TraceSplitter *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("^AC " + QByteArray(300, 'l') + "\nA1 fine\nAC short lost\n^", 25);
    QCOMPARE(s->blockCount(TDF), 0);
    QCOMPARE(f.content(RIO), QByteArray("A1 fine\n"));
}

// With a line feed as the delimiter no line ever completes: however much
// arrives, nothing reaches a file.
void TestLongLines::lineFeedDelimiterKeepsNothing()
{
    Fixture f({}, '\n');
    TraceSplitter *s = f.make(Limit);
    s->newConnect(1);
    f.feedInPieces("\nA1 " + QByteArray(5000, 'n') + "\n\nAC " + QByteArray(5000, 'm'), 300);
    s->endConnect(1);
    for (int c = 0; c < ChannelCount; ++c) {
        QVERIFY2(f.size(c) == 0, splittertest::defaultNames[c]);
        QCOMPARE(s->blockCount(c), 0);
    }
}

QTEST_GUILESS_MAIN(TestLongLines)
#include "tst_longlines.moc"
