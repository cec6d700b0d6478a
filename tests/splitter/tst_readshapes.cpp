// However a stream is cut into reads, the splitter makes the same files, the
// same status record and the same row activity: lines that lie whole in a
// read take the quick route, lines cut by a read end the careful one, and
// the two must not be told apart.
#include "splitterfixture.h"

#include <QRandomGenerator>
#include <QSignalSpy>

using splittertest::Driver;
using splittertest::Fixture;
using splittertest::maskDates;

namespace {

// What must not depend on the cuts. Besides the files it holds the activity of each row and the
// number of signals sent, which a second route through the splitter could get wrong while the
// files still agree.
struct Outcome
{
    QByteArray files[ChannelCount];
    QByteArray status;
    int activity[RowCount] = {};
    int rowActiveSignals = 0;
    int rejectedSignals = 0;
};

// piece 0: the whole stream in one read. holdLimit 0: the splitter's own.
Outcome run(const QByteArray &stream, const QList<int> &given, unsigned char delimiter, qsizetype piece,
            qsizetype holdLimit)
{
    Fixture f(given, delimiter);
    f.settings.statusWanted = true;
    Driver *s = f.make(holdLimit);
    QSignalSpy rowActive(s, &Driver::rowActive);
    QSignalSpy rejected(s, &Driver::lineRejected);
    s->newConnect(1);
    if (piece == 0)
        f.feed(stream);
    else
        f.feedInPieces(stream, piece);
    Outcome o;
    for (int c = 0; c < RowCount; ++c)
        o.activity[c] = s->activityCount(c);
    s->endConnect(1);
    for (int c = 0; c < ChannelCount; ++c)
        o.files[c] = maskDates(f.content(c));
    // The record names the files, each run's in its own directory.
    o.status = f.status().replace(QFile::encodeName(f.dir.path()), "<dir>");
    o.rowActiveSignals = int(rowActive.count());
    o.rejectedSignals = int(rejected.count());
    return o;
}

// Lines of many codes and lengths (a few beside the 64-byte copy of the
// quick route), one to several per block, with stray bytes between blocks.
QByteArray mixedStream(quint32 seed, int lines)
{
    static const char *const codes[] = { "AC", "AC", "AC", "TB", "DT", "QD", "PT", "SF", "T1", "XY", "P1", "Q1" };
    QRandomGenerator random(seed);
    QByteArray stream;
    int inBlock = 0;
    for (int i = 0; i < lines; ++i) {
        // A block gets one to five lines; inBlock holds how many are left.
        if (inBlock == 0) {
            if (random.bounded(4) == 0)
                stream += "junk ";
            stream += '^';
            inBlock = 1 + int(random.bounded(5));
        }
        QByteArray line;
        // One line in ten is empty and one in ten a single letter, too short for a two-letter
        // code. The rest have a code and letters after it.
        switch (random.bounded(10)) {
        case 0:
            line = "\n";
            break;
        case 1:
            line = QByteArray(codes[random.bounded(12)]).left(1) + '\n';
            break;
        default: {
            line = codes[random.bounded(12)];
            // A third of these lines get 60 to 69 letters. With the code and the line feed that
            // makes 63 to 72 bytes, on both sides of 64.
            const int length = int(random.bounded(3) == 0 ? 60 + random.bounded(10) : random.bounded(40));
            for (int k = 0; k < length; ++k)
                line += char('a' + random.bounded(26));
            line += '\n';
        }
        }
        stream += line;
        if (--inBlock == 0)
            stream += '^';
    }
    // If the lines run out inside a block, the stream ends without its closing delimiter.
    return stream;
}

} // namespace

class TestReadShapes : public QObject
{
    Q_OBJECT
private slots:
    void sameResultWhateverTheReads_data();
    void sameResultWhateverTheReads();
};

void TestReadShapes::sameResultWhateverTheReads_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<int>("delimiter");
    QTest::addColumn<int>("holdLimit");

    const QByteArray mixed = mixedStream(7, 3000);
    // The delimiter column holds the byte value; 94 is '^'.
    QTest::newRow("one line per block") << QByteArray("^AC a\n^^AC b\n^^TB c\n^^T1 d\n^^AC e\n^") << QList<int>() << 94 << 0;
    QTest::newRow("many per block") << QByteArray("^AC a\nAC b\nTB c\nAC d\n^^AC e\nT1 f\n^") << QList<int>() << 94 << 0;
    QTest::newRow("date lines inside runs")
        << QByteArray("^AC a\n^^DT x\n^^TB b\nDT y\nQD z\nPT q\nPT\nP1 r\nQ1 s\n^") << QList<int>() << 94 << 0;
    QTest::newRow("empty and one-byte lines") << QByteArray("^\n\nA\nAC a\n\nA\n^^\n^") << QList<int>() << 94 << 0;
    // "AC b" has no line feed when its block ends, so the next block continues it and one line "AC
    // bAC c" comes out.
    QTest::newRow("block ends inside a line") << QByteArray("^AC a\nAC b^^AC c\n^") << QList<int>() << 94 << 0;
    // With code, space and line feed these lines are 63, 64, 65 and 8 bytes long, and the last
    // block is never closed.
    QTest::newRow("lines beside the fixed copy")
        << QByteArray("^AC " + QByteArray(59, 'x') + "\n^^AC " + QByteArray(60, 'y') + "\n^^AC " + QByteArray(61, 'z')
                      + "\n^^AC " + QByteArray(4, 'w') + "\n")
        << QList<int>() << 94 << 0;
    QTest::newRow("mixed, no file named") << mixed << QList<int>() << 94 << 0;
    QTest::newRow("mixed, lines to split named") << mixed << QList<int> { SPT } << 94 << 0;
    QTest::newRow("mixed, results and lines to split named") << mixed << QList<int> { RIO, TIO, SPT } << 94 << 0;
    QTest::newRow("mixed, every file named") << mixed << QList<int> { RIO, TPF, TQF, TIO, TDF, SPT } << 94 << 0;
    QByteArray lineFeedFramed = mixed;
    // mixedStream() puts no '!' into its text, so the framing stays the same and only the
    // delimiter byte changes.
    lineFeedFramed.replace('^', '!');
    QTest::newRow("mixed, other delimiter") << lineFeedFramed << QList<int> { SPT } << int('!') << 0;
    // A line feed that opens or closes a block cannot end a line, so this row writes nothing. The
    // last check of the test makes an exception for it.
    QTest::newRow("line-feed delimiter") << QByteArray("\nAC a\nAC b\n\nTB c\n") << QList<int>() << 10 << 0;
    // Lines past a small hold limit that a read cuts go through the spool.
    QTest::newRow("mixed, spooled lines") << mixed << QList<int>() << 94 << 24;
    QTest::newRow("mixed, spooled lines, lines to split named") << mixed << QList<int> { RIO, SPT } << 94 << 24;
    QByteArray longLines;
    // The AC lines grow from 100 to 1543 filler letters, each with a letter of its turn. They, the
    // DT and the CO lines are longer than the limit of 64, while "T1 short" between them is not.
    for (int i = 0; i < 40; ++i)
        longLines += "^AC " + QByteArray(100 + 37 * i, char('a' + i % 26)) + "\nDT " + QByteArray(90, 'd')
            + "\nT1 short\nCO " + QByteArray(3000, 'c') + "\n^";
    QTest::newRow("long lines and long date lines, spooled") << longLines << QList<int>() << 94 << 64;
}

void TestReadShapes::sameResultWhateverTheReads()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, given);
    QFETCH(int, delimiter);
    QFETCH(int, holdLimit);

    // The stream in one read is the reference; the runs below differ from it in the size of the
    // reads alone.
    const Outcome whole = run(stream, given, uchar(delimiter), 0, holdLimit);
    // Reads of one byte cut each line longer than a byte. Reads of 1000 bytes hold many whole
    // lines and cut the one at the end, so both routes take turns in one run.
    for (const qsizetype piece : { 1, 7, 64, 1000 }) {
        const Outcome cut = run(stream, given, uchar(delimiter), piece, holdLimit);
        for (int c = 0; c < ChannelCount; ++c)
            QVERIFY2(cut.files[c] == whole.files[c],
                     qPrintable(QStringLiteral("channel %1, reads of %2 bytes").arg(c).arg(piece)));
        QCOMPARE(cut.status, whole.status);
        // A line cut in two must not count as activity twice, nor one in a run of whole lines be
        // passed over.
        for (int c = 0; c < RowCount; ++c)
            QVERIFY2(cut.activity[c] == whole.activity[c],
                     qPrintable(QStringLiteral("row %1, reads of %2 bytes: %3 against %4")
                                    .arg(c)
                                    .arg(piece)
                                    .arg(cut.activity[c])
                                    .arg(whole.activity[c])));
        QCOMPARE(cut.rowActiveSignals, whole.rowActiveSignals);
        QCOMPARE(cut.rejectedSignals, whole.rejectedSignals);
    }
    // Something reached the files, or the case shows nothing.
    qsizetype written = 0;
    // The "<missing>" that stands for a file never created must not count as nine bytes written.
    for (const QByteArray &file : whole.files)
        written += file == "<missing>" ? 0 : file.size();
    QVERIFY(delimiter == 10 || written > 0);
}

QTEST_GUILESS_MAIN(TestReadShapes)
#include "tst_readshapes.moc"
