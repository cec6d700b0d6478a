// The splitter in-process: framing, routing into real files, stale-file
// removal, date lines, counts, the status record, ticks and the one-shot end.
#include "devicenode.h"
#include "prefixtable.h"
#include "splitterfixture.h"
#include "stderrcapture.h"
#include "tracesplitter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

using splittertest::Driver;
using splittertest::Fixture;
using splittertest::defaultNames;

namespace {
using Contents = QMap<int, QByteArray>;
}
// Lets a test column carry the map from channel to expected file content. The alias is needed, as
// the comma in QMap<int, QByteArray> would split the macro's argument in two.
Q_DECLARE_METATYPE(Contents)

class TestTraceSplitter : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void cutAnywhere();
    void routing_data();
    void routing();
    void staleFilesRemovedAtFirstLine();
    void connectionWithoutRioLineKeepsRioFile();
    void dateLineRewritten();
    void tdpEndAsFirstRejectedLine();
    void secondClientWhileRioFileOpen();
    void secondClientAfterRioFileClosed();
    void fileRemovedFromOutsideIsCreatedAgain();
    void unwritableResultFileLosesOnlyItsLines();
    void statusRecordOverConnections();
    void statusRecordEmpty();
    void statusFileCannotBeOpened();
    void statusFailureSaidOncePerStreak();
    void statusRecordOnFullDevice();
    void noStatusWithoutOption();
    void activityCountsChannelChanges();
    void rowsAndIndicatorSignals();
    void barsCappedAt32();
    void oneShotEndsOnSeventhWorkingTick();
    void oneShotWithoutActivityRunsOn();
    void secondCloseRestartsCountdown();
    void partialLineEndsWithConnection();
    void longLinesWholeAndInOrder();
    void fullDeviceCountsNothing_data();
    void fullDeviceCountsNothing();
    void unendedTailGetsLineFeed_data();
    void unendedTailGetsLineFeed();
    void statusFileAsResultFileLeftAsItIs_data();
    void statusFileAsResultFileLeftAsItIs();
};

// The expected map lists only the channels a row checks, and "<missing>" asks that the file was
// never created. The delimiter is held as its byte value.
void TestTraceSplitter::framing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("delimiter");
    QTest::addColumn<Contents>("expected");

    QTest::newRow("one line in a block") << QByteArray("^A1\n^") << 94 << Contents { { RIO, "A1\n" } };
    QTest::newRow("bytes outside blocks dropped")
        << QByteArray("noise^A1\n^between^B2\n^after") << 94 << Contents { { RIO, "A1\nB2\n" } };
    QTest::newRow("empty block") << QByteArray("^^") << 94 << Contents { { RIO, "<missing>" } };
    // The end of a block does not end a line: "A1 par" waits, "dropped" lies between blocks, and
    // "t two" completes it.
    QTest::newRow("line over two blocks")
        << QByteArray("^A1 par^dropped^t two\n^") << 94 << Contents { { RIO, "A1 part two\n" } };
    QTest::newRow("several lines and channels in a block")
        << QByteArray("^A1\nAC go\nCO cov\nSF later\nB2\n^") << 94
        << Contents { { RIO, "A1\nB2\n" }, { TDF, "AC go\n" }, { TIO, "CO cov\n" }, { SPT, "SF later\n" } };
    QTest::newRow("carriage return kept") << QByteArray("^A1\r\n^") << 94 << Contents { { RIO, "A1\r\n" } };
    // The lengths 15 and 11 have to be given, as a C string would end at the first zero byte.
    QTest::newRow("zero bytes kept whole")
        << QByteArray("^A1\0mid\0\n^^B2\n^", 15) << 94 << Contents { { RIO, QByteArray("A1\0mid\0\nB2\n", 11) } };
    // Two values are left out, since the line feed would end the line and '^' the block. The other
    // 254 must come through unchanged.
    QTest::newRow("every byte value in a line")
        << [] {
               QByteArray s("^Z9");
               for (int b = 0; b < 256; ++b)
                   if (b != '\n' && b != '^')
                       s += char(b);
               return s + "\n^";
           }()
        << 94 << [] {
               QByteArray s("Z9");
               for (int b = 0; b < 256; ++b)
                   if (b != '\n' && b != '^')
                       s += char(b);
               return Contents { { RIO, s + "\n" } };
           }();
    // Each line feed is taken as a delimiter, so "A1" and "B2" never get the one that would
    // complete them.
    QTest::newRow("line feed delimiter completes nothing")
        << QByteArray("\nA1\n\nB2\n\n") << 10 << Contents { { RIO, "<missing>" } };
    // With '_' (95) as delimiter, '^' is an ordinary byte of the line.
    QTest::newRow("other delimiter") << QByteArray("_A1^x\n_") << 95 << Contents { { RIO, "A1^x\n" } };
    QTest::newRow("zero delimiter") << QByteArray("\0A1\n\0", 5) << 0 << Contents { { RIO, "A1\n" } };
    // "B2" is still waiting for its line feed when its block closes, so it must not show up in the
    // file.
    QTest::newRow("line without line feed stays pending") << QByteArray("^A1\n^^B2^") << 94
                                                           << Contents { { RIO, "A1\n" } };
}

void TestTraceSplitter::framing()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, delimiter);
    QFETCH(Contents, expected);
    Fixture f({}, static_cast<unsigned char>(delimiter));
    f.make()->newConnect(1);
    f.feed(stream);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(f.content(it.key()), it.value());
}

// However the stream is cut into reads, the files are the same.
void TestTraceSplitter::cutAnywhere()
{
    const QByteArray stream("x^A1\nAC one\n^y^CO t^z^wo\nB2\n^^SF s\nDB\n^tail^A3\n^");
    QByteArray reference[ChannelCount];
    {
        Fixture f;
        f.make()->newConnect(1);
        f.feed(stream);
        for (int c = 0; c < ChannelCount; ++c)
            reference[c] = f.content(c);
    }
    // The uncut run is checked against fixed text first; otherwise a mistake common to all the
    // cuts would go unseen.
    QCOMPARE(reference[RIO], QByteArray("A1\nB2\nA3\n"));
    QCOMPARE(reference[TIO], QByteArray("CO two\n"));
    // Two cuts give three reads. The first cut takes each position, the second moves on from it in
    // steps of three, and where both fall together the middle read is empty. Each pair needs a new
    // fixture, as the files would otherwise add up.
    for (int cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (int cut2 = cut1; cut2 <= stream.size(); cut2 += 3) {
            Fixture f;
            f.make()->newConnect(1);
            f.feed(stream.left(cut1));
            f.feed(stream.mid(cut1, cut2 - cut1));
            f.feed(stream.mid(cut2));
            for (int c = 0; c < ChannelCount; ++c)
                QCOMPARE(f.content(c), reference[c]);
        }
    }
}

void TestTraceSplitter::routing_data()
{
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Contents>("expected");

    // One stream for the first four rows, so that only the set of named files changes where a line
    // goes. "PT bad" has a RIO code but fails the check on RIO lines.
    const QByteArray mixed("^A1\nPT bad\nAC t\nCO c\nSF s\nB2\n^");
    // With no file named there is no fallback: each channel uses its default file, and "PT bad"
    // stays in the RIO file.
    QTest::newRow("no fallback: every RIO line to RIO")
        << QList<int> {} << mixed
        << Contents { { RIO, "A1\nPT bad\nB2\n" }, { TDF, "AC t\n" }, { TIO, "CO c\n" }, { SPT, "SF s\n" } };
    // SPT takes the lines of the channels that were not named, in the order they arrived.
    QTest::newRow("only SPT named: everything to SPT")
        << QList<int> { SPT } << mixed
        << Contents { { RIO, "<missing>" },
                      { TDF, "<missing>" },
                      { TIO, "<missing>" },
                      { SPT, "A1\nPT bad\nAC t\nCO c\nSF s\nB2\n" } };
    // Two kinds of line meet in SPT here: the RIO line that fails the check, and the AC and CO
    // lines whose own files were not named.
    QTest::newRow("RIO and SPT named: bad RIO lines to SPT")
        << QList<int> { RIO, SPT } << mixed
        << Contents { { RIO, "A1\nB2\n" }, { TDF, "<missing>" }, { TIO, "<missing>" }, { SPT, "PT bad\nAC t\nCO c\nSF s\n" } };
    QTest::newRow("all named")
        << QList<int> { RIO, TIO, TDF, SPT } << mixed
        << Contents { { RIO, "A1\nB2\n" }, { TDF, "AC t\n" }, { TIO, "CO c\n" }, { SPT, "PT bad\nSF s\n" } };
    // Naming these two files does not turn the PT and QD lines towards them. SPT is not named
    // either, so the lines stay in RIO.
    QTest::newRow("no line reaches TPF or TQF")
        << QList<int> { TPF, TQF } << QByteArray("^PT\nQD 1\n^")
        << Contents { { RIO, "PT\nQD 1\n" }, { TPF, "<missing>" }, { TQF, "<missing>" } };
}

void TestTraceSplitter::routing()
{
    QFETCH(QList<int>, given);
    QFETCH(QByteArray, stream);
    QFETCH(Contents, expected);
    Fixture f(given);
    f.make()->newConnect(1);
    f.feed(stream);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(f.content(it.key()), it.value());
    QCOMPARE(f.splitter->blockCount(TPF) + f.splitter->blockCount(TQF), 0);
}

void TestTraceSplitter::staleFilesRemovedAtFirstLine()
{
    Fixture f;
    for (int c : { RIO, TDF, SPT, TIO })
        f.preset(c, "old\n");
    f.make()->newConnect(1);
    f.feed("^A1\nAC x\nCO y\nSF z\n^");
    QCOMPARE(f.content(RIO), QByteArray("A1\n"));
    QCOMPARE(f.content(TDF), QByteArray("AC x\n"));
    QCOMPARE(f.content(SPT), QByteArray("SF z\n"));
    // The coverage file is never removed as stale; new lines follow the old ones.
    QCOMPARE(f.content(TIO), QByteArray("old\nCO y\n"));
    // Removal is due once per connection: with this client gone, the next connection's first line
    // for a file clears that file again.
    f.splitter->endConnect(1);
    // The next connection starts the three files again; TIO grows on.
    f.splitter->newConnect(1);
    f.feed("^B2\nAC w\nCO v\nSF u\n^");
    QCOMPARE(f.content(RIO), QByteArray("B2\n"));
    QCOMPARE(f.content(TDF), QByteArray("AC w\n"));
    QCOMPARE(f.content(SPT), QByteArray("SF u\n"));
    QCOMPARE(f.content(TIO), QByteArray("old\nCO y\nCO v\n"));
}

void TestTraceSplitter::connectionWithoutRioLineKeepsRioFile()
{
    Fixture f;
    f.preset(RIO, "earlier run\n");
    f.make()->newConnect(1);
    // A stale file goes at the first line meant for it, not when a client connects. The AC line
    // belongs to TDF, so the earlier RIO file has to survive.
    f.feed("^AC x\n^");
    f.splitter->endConnect(1);
    QCOMPARE(f.content(RIO), QByteArray("earlier run\n"));
}

void TestTraceSplitter::dateLineRewritten()
{
    Fixture f;
    f.make()->newConnect(1);
    // Whatever follows the code is replaced, and a bare "DT" gets a date too.
    f.feed("^DT whatever was here\nDT\n^");
    const QByteArray tio = f.content(TIO);
    const QList<QByteArray> lines = tio.split('\n');
    // Two lines that both end in a line feed split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    const QRegularExpression shape(QStringLiteral(
        "^DT \"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\"$"));
    for (int i = 0; i < 2; ++i) {
        // The code, a space and two quotes are 5 bytes and the date between the quotes 24; with
        // the line feed that makes 30.
        QCOMPARE(lines[i].size() + 1, 30);
        QVERIFY2(shape.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].constData());
    }
}

void TestTraceSplitter::tdpEndAsFirstRejectedLine()
{
    Fixture f({ SPT });
    f.preset(SPT, "stale\n");
    Driver *s = f.make();
    QSignalSpy rejected(s, &Driver::lineRejected);
    s->newConnect(1);
    QVERIFY(s->noLineRejected());
    f.feed("^tdp end\n^");
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!s->noLineRejected());
    QVERIFY(!f.exists(SPT));
    f.feed("^tdp end\n^");
    QCOMPARE(f.content(SPT), QByteArray("tdp end\n"));
    QCOMPARE(rejected.count(), 1);
}

// A second client connects while the first one's RIO file is open: the file
// is kept and appended to, so no line of the first client is lost.
void TestTraceSplitter::secondClientWhileRioFileOpen()
{
    Fixture f;
    f.make()->newConnect(1);
    f.feed("^A1\n^");
    f.splitter->newConnect(2);
    // The second argument is the client the bytes come from; without it feed() stands for the
    // first client.
    f.feed("^A2\n^", 2);
    QCOMPARE(f.content(RIO), QByteArray("A1\nA2\n"));
    QCOMPARE(f.splitter->blockCount(RIO), 2);
}

// The RIO file is no longer open, but its lines belong to a client still
// connected: a newcomer does not delete them. Once that client has gone,
// the next newcomer's first RIO line starts a new file.
void TestTraceSplitter::secondClientAfterRioFileClosed()
{
    Fixture f;
    f.make()->newConnect(1);
    f.feed("^A1\n^^CO x\n^"); // the open file is now TIO
    f.splitter->newConnect(2);
    f.feed("^A2\n^", 2);
    QCOMPARE(f.content(RIO), QByteArray("A1\nA2\n"));
    f.splitter->endConnect(1);
    f.splitter->endConnect(2);
    f.splitter->newConnect(3);
    f.feed("^A3\n^", 3);
    QCOMPARE(f.content(RIO), QByteArray("A3\n"));
}

void TestTraceSplitter::fileRemovedFromOutsideIsCreatedAgain()
{
    Fixture f;
    f.make()->newConnect(1);
    // A read large enough for the writer thread: in the file, and not yet
    // reported back when the file is replaced.
    const QByteArray first = QByteArray("^CO 1\n^").repeated(4000);
    f.feed(first);
    // Each block yields the five bytes "CO 1\n", so 4000 of them make 20000. The write happens on
    // another thread, so the size is polled while the event loop runs.
    QTRY_COMPARE(QFileInfo(f.path(TIO)).size(), qint64(4000 * 5));
#ifdef _WIN32
    // The receiver holds its files through a connection, without delete
    // sharing: Windows refuses to remove or rename them from outside, and the
    // lines go on being appended. At the connection's end they are let go.
    QVERIFY(!QFile::remove(f.path(TIO)));
    QVERIFY(!QFile::rename(f.path(TIO), f.path(TIO) + QLatin1String(".moved")));
    f.feed("^CO 2\n^");
    QCOMPARE(f.content(TIO), QByteArray("CO 1\n").repeated(4000) + "CO 2\n");
    // From here on the file can be removed or renamed, as the splitter lets go of it with the
    // connection.
    f.splitter->endConnect(1);
    QVERIFY(QFile::remove(f.path(TIO)));
    f.splitter->newConnect(1);
    f.feed("^CO 3\n^");
    QCOMPARE(f.content(TIO), QByteArray("CO 3\n"));
    f.splitter->endConnect(1);
    QVERIFY(QFile::rename(f.path(TIO), f.path(TIO) + QLatin1String(".moved")));
    f.splitter->newConnect(1);
    f.feed("^CO 4\n^");
    QCOMPARE(f.content(TIO), QByteArray("CO 4\n"));
    // The 4000 lines of the first read and the three written after it: the count runs on over
    // connections and new files.
    QCOMPARE(f.splitter->blockCount(TIO), 4003);
#else
    QVERIFY(QFile::remove(f.path(TIO)));
    // The name no longer leads to the file the splitter has open. Writing on through the old
    // handle would lose this line with the removed file.
    f.feed("^CO 2\n^");
    QCOMPARE(f.content(TIO), QByteArray("CO 2\n"));
    // Here the old file lives on under another name, and the next line must go to a new file under
    // the configured name, not follow the moved one.
    QFile::rename(f.path(TIO), f.path(TIO) + QLatin1String(".moved"));
    f.feed("^CO 3\n^");
    QCOMPARE(f.content(TIO), QByteArray("CO 3\n"));
    // Lines that went into the file before it was replaced still count.
    QCOMPARE(f.splitter->blockCount(TIO), 4002);
#endif
}

void TestTraceSplitter::unwritableResultFileLosesOnlyItsLines()
{
    Fixture f;
    // The parent directories do not exist, so opening this file fails for as long as they are
    // missing.
    f.settings.resultFileName[TDF] = QFile::encodeName(f.dir.filePath(QStringLiteral("missing/dir/tracer.tdf")));
    f.settings.statusWanted = true;
    f.make()->newConnect(1);
    // The lost line lies between two RIO lines of the same block, so the failure must not take its
    // neighbours with it or end the block early.
    f.feed("^A1\nAC lost\nB2\n^^AC lost too\n^");
    f.feed("^C3\n^");
    QCOMPARE(f.content(RIO), QByteArray("A1\nB2\nC3\n"));
    QCOMPARE(f.splitter->blockCount(TDF), 0);
    QCOMPARE(f.splitter->blockCount(RIO), 3);
    // Once the directory is there, the lines arrive again.
    QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("missing/dir")));
    // The open is tried again for a later line, so an early failure does not shut the channel for
    // good.
    f.feed("^AC kept\n^");
    QCOMPARE(f.content(TDF), QByteArray("AC kept\n"));
    // One, not three: the two lines lost earlier are not counted afterwards.
    QCOMPARE(f.splitter->blockCount(TDF), 1);
}

void TestTraceSplitter::statusRecordOverConnections()
{
    Fixture f;
    f.settings.statusWanted = true;
    // The record names the files as given on the command line.
    f.settings.resultFileName[RIO] = QFile::encodeName(f.dir.filePath(QStringLiteral("testing.rio")));
    f.make()->newConnect(1);
    QByteArray lines("^");
    // Twelve lines, A0 to A11, so the count in the record has two digits.
    for (int i = 0; i < 12; ++i)
        lines += "A" + QByteArray::number(i) + "\n";
    lines += "CO a\nCO b\nCO c\n^";
    f.feed(lines);
    f.splitter->endConnect(1);
    const QByteArray rio = f.settings.resultFileName[RIO];
    const QByteArray tio = f.settings.resultFileName[TIO];
    // Six count lines come first, then the code and name of the files with a count above zero, run
    // together without a separator or a final line feed.
    const QByteArray first = "#12 blocks have been written into the RIO file\n"
                             "#3 blocks have been written into the TIO file\n"
                             "#0 blocks have been written into the TDF file\n"
                             "#0 blocks have been written into the TPF file\n"
                             "#0 blocks have been written into the TQF file\n"
                             "#0 blocks have been written into the SPT file\n"
                             "RIO " + rio + "TIO " + tio;
    QCOMPARE(f.status(), first);
    f.splitter->newConnect(1);
    f.feed("^SF x\n^");
    f.splitter->endConnect(1);
    // The counts are not reset between connections: RIO and TIO keep 12 and 3, although this
    // connection brought only an SPT line.
    const QByteArray second = "#12 blocks have been written into the RIO file\n"
                              "#3 blocks have been written into the TIO file\n"
                              "#0 blocks have been written into the TDF file\n"
                              "#0 blocks have been written into the TPF file\n"
                              "#0 blocks have been written into the TQF file\n"
                              "#1 blocks have been written into the SPT file\n"
                              "RIO " + rio + "TIO " + tio + "SPT " + f.settings.resultFileName[SPT];
    // The second record is appended to the first one, directly after its last file name.
    QCOMPARE(f.status(), first + second);
}

void TestTraceSplitter::statusRecordEmpty()
{
    Fixture f;
    f.settings.statusWanted = true;
    f.make()->newConnect(1);
    f.splitter->endConnect(1);
    // A connection without lines still leaves a record: the six counts, and no file names after
    // them.
    QCOMPARE(f.status(), QByteArray("#0 blocks have been written into the RIO file\n"
                                    "#0 blocks have been written into the TIO file\n"
                                    "#0 blocks have been written into the TDF file\n"
                                    "#0 blocks have been written into the TPF file\n"
                                    "#0 blocks have been written into the TQF file\n"
                                    "#0 blocks have been written into the SPT file\n"));
}

void TestTraceSplitter::statusFileCannotBeOpened()
{
    for (const QString &name : { QStringLiteral("no/such/dir/duzodi.log"), QString() }) {
        Fixture f;
        f.settings.statusWanted = true;
        f.settings.statusFileName = name.isEmpty() ? QByteArray() : QFile::encodeName(f.dir.filePath(name));
        Driver *s = f.make();
        QSignalSpy ready(s, &Driver::readyLook);
        s->newConnect(1);
        f.feed("^A1\n^");
        s->endConnect(1);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(f.content(RIO), QByteArray("A1\n"));
    }
}

// A status record that cannot be written is said once for each run of
// failing records: again only after one was written.
void TestTraceSplitter::statusFailureSaidOncePerStreak()
{
    Fixture f;
    f.settings.statusWanted = true;
    f.settings.statusFileName = QFile::encodeName(f.dir.filePath(QStringLiteral("later/duzodi.log")));
    testsupport::StderrCapture err(f.dir.filePath(QStringLiteral("stderr.txt")));
    Driver *s = f.make();
    const auto connection = [&] {
        s->newConnect(1);
        f.feed("^A1\n^");
        s->endConnect(1);
    };
    const QByteArray said = "duzodi: cannot write status file '" + f.settings.statusFileName
        + "': No such file or directory\n";
    for (int i = 0; i < 3; ++i)
        connection();
    QCOMPARE(err.text(), said);
    QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("later")));
    connection();
    QVERIFY(f.status().startsWith("#4 blocks have been written into the RIO file\n"));
    QCOMPARE(err.text(), said);
    QVERIFY(QFile::remove(QFile::decodeName(f.settings.statusFileName)));
    QVERIFY(QDir(f.dir.path()).rmdir(QStringLiteral("later")));
    connection();
    connection();
    QCOMPARE(err.text(), said + said);
}

// On a full disk the record is lost, never half written, and said once.
void TestTraceSplitter::statusRecordOnFullDevice()
{
    Fixture f;
    const QString device = f.dir.filePath(QStringLiteral("full"));
    if (const QString why = testsupport::makeFullDevice(device); !why.isEmpty())
        QSKIP(qPrintable(why));
    f.settings.statusWanted = true;
    f.settings.statusFileName = QFile::encodeName(device);
    testsupport::StderrCapture err(f.dir.filePath(QStringLiteral("stderr.txt")));
    Driver *s = f.make();
    for (int i = 0; i < 4; ++i) {
        s->newConnect(1);
        f.feed("^A1\n^");
        s->endConnect(1);
    }
    QCOMPARE(err.text(), "duzodi: cannot write status file '" + f.settings.statusFileName
                 + "': No space left on device\n");
    QCOMPARE(f.content(RIO), QByteArray("A1\n"));
    QVERIFY2(testsupport::isCharacterDevice(device), "the device node was removed or replaced");
}

void TestTraceSplitter::noStatusWithoutOption()
{
    Fixture f;
    f.make()->newConnect(1);
    f.feed("^A1\n^");
    f.splitter->endConnect(1);
    QVERIFY(!QFile::exists(QFile::decodeName(f.settings.statusFileName)));
}

void TestTraceSplitter::activityCountsChannelChanges()
{
    Fixture f;
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^A1\nAC x\nA2\nAC y\nA3\nA4\nSF z\n^");
    QCOMPARE(s->activityCount(RIO), 3);
    QCOMPARE(s->activityCount(TDF), 2);
    // A closing delimiter forgets the channel: the same channel counts again.
    f.feed("^A5\n^^A6\n^");
    QCOMPARE(s->activityCount(RIO), 5);
}

void TestTraceSplitter::rowsAndIndicatorSignals()
{
    Fixture f({ RIO, SPT });
    Driver *s = f.make();
    QSignalSpy connected(s, &Driver::connectedLook);
    QSignalSpy ready(s, &Driver::readyLook);
    QSignalSpy active(s, &Driver::rowActive);
    QSignalSpy reset(s, &Driver::rowsReset);
    QSignalSpy rejected(s, &Driver::lineRejected);
    s->newConnect(1);
    QCOMPARE(connected.count(), 1);
    // A RIO line sent to SPT by the check still marks the RIO row.
    f.feed("^PT bad\nCO x\nCO y\n^");
    QCOMPARE(active.count(), 2);
    QCOMPARE(active.at(0).at(0).toInt(), int(RIO));
    QCOMPARE(active.at(1).at(0).toInt(), int(TIO));
    QCOMPARE(rejected.count(), 1);
    s->endConnect(1);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(reset.count(), 1);
}

void TestTraceSplitter::barsCappedAt32()
{
    Fixture f;
    Driver *s = f.make();
    QSignalSpy bars(s, &Driver::barLevel);
    s->newConnect(1);
    QByteArray many;
    for (int i = 0; i < 40; ++i)
        many += "^A1\n^";
    f.feed(many + "^AC\nA1\nAC\n^");
    s->tickReceived();
    QCOMPARE(bars.count(), RowCount);
    QCOMPARE(bars.at(RIO).at(1).toInt(), 32);
    QCOMPARE(bars.at(TDF).at(1).toInt(), 2);
    QCOMPARE(bars.at(TIO).at(1).toInt(), 0);
    QCOMPARE(s->activityCount(RIO), 0);
}

void TestTraceSplitter::oneShotEndsOnSeventhWorkingTick()
{
    Fixture f;
    f.settings.oneShot = true;
    f.settings.statusWanted = true;
    Driver *s = f.make();
    QSignalSpy finished(s, &Driver::oneShotFinished);
    QSignalSpy reset(s, &Driver::rowsReset);
    s->newConnect(1);
    f.feed("^A1\n^");
    s->tickReceived(); // sees the activity
    s->endConnect(1);
    QVERIFY(f.status().startsWith("#1 blocks"));
    QCOMPARE(reset.count(), 0);
    for (int i = 0; i < 6; ++i) {
        s->tickReceived();
        QCOMPARE(finished.count(), 0);
    }
    s->tickReceived();
    QCOMPARE(finished.count(), 1);
}

void TestTraceSplitter::oneShotWithoutActivityRunsOn()
{
    Fixture f;
    f.settings.oneShot = true;
    Driver *s = f.make();
    QSignalSpy finished(s, &Driver::oneShotFinished);
    s->newConnect(1);
    f.feed("^SF only split lines\n^");
    s->tickReceived();
    s->endConnect(1);
    for (int i = 0; i < 20; ++i)
        s->tickReceived();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(s->exitCountdown(), 6);
}

void TestTraceSplitter::secondCloseRestartsCountdown()
{
    Fixture f;
    f.settings.oneShot = true;
    Driver *s = f.make();
    QSignalSpy finished(s, &Driver::oneShotFinished);
    s->newConnect(1);
    s->newConnect(1);
    f.feed("^A1\n^");
    s->tickReceived();
    s->endConnect(1);
    for (int i = 0; i < 4; ++i)
        s->tickReceived();
    QCOMPARE(s->exitCountdown(), 2);
    s->endConnect(1);
    QCOMPARE(s->exitCountdown(), 6);
    for (int i = 0; i < 6; ++i)
        s->tickReceived();
    QCOMPARE(finished.count(), 0);
    s->tickReceived();
    QCOMPARE(finished.count(), 1);
}

// A half line ends with its connection; the next connection starts afresh.
void TestTraceSplitter::partialLineEndsWithConnection()
{
    Fixture f;
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^A1 first ha");
    s->endConnect(1);
    s->newConnect(1);
    f.feed("^B2 next\n^");
    QCOMPARE(f.content(RIO), QByteArray("B2 next\n"));
}

// Lines far longer than a read, around short ones, arrive whole and in order.
void TestTraceSplitter::longLinesWholeAndInOrder()
{
    Fixture f;
    Driver *s = f.make();
    s->newConnect(1);
    QByteArray expected;
    QByteArray stream("^");
    for (int i = 0; i < 6; ++i) {
        const QByteArray shortLine = "A" + QByteArray::number(i) + " short\n";
        const QByteArray longLine = "B" + QByteArray::number(i) + " " + QByteArray(300 * 1024 * (i % 3) + 17, char('a' + i)) + "\n";
        stream += shortLine + longLine;
        expected += shortLine + longLine;
    }
    stream += "^";
    for (qsizetype at = 0; at < stream.size(); at += 4093)
        f.feed(stream.mid(at, 4093));
    QCOMPARE(f.content(RIO), expected);
    QCOMPARE(s->blockCount(RIO), 12);
}

// Writes that fail are not counted, and the failure is not fatal. The full
// device is a node of the test's own, named as a file that is removed as
// stale (TDF) and as one that never is (TIO): a device is never removed.
void TestTraceSplitter::fullDeviceCountsNothing_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("lines");
    // In both rows a RIO line lies between two lines for the device, so a failed write is followed
    // by one that must succeed, and that by another failure.
    QTest::newRow("runtime tracing, removed when stale") << int(TDF) << QByteArray("AC 1\nA1\nAC 2\n");
    QTest::newRow("code coverage, never removed") << int(TIO) << QByteArray("CO 1\nA1\nCO 2\n");
}

void TestTraceSplitter::fullDeviceCountsNothing()
{
    QFETCH(int, channel);
    QFETCH(QByteArray, lines);
    Fixture f;
    const QString device = f.dir.filePath(QStringLiteral("full"));
    if (const QString why = testsupport::makeFullDevice(device); !why.isEmpty())
        QSKIP(qPrintable(why));
    f.settings.resultFileName[channel] = QFile::encodeName(device);
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^" + lines + "^");
    f.feed("^" + lines.left(lines.indexOf('\n') + 1) + "^");
    QCOMPARE(s->blockCount(channel), 0);
    QCOMPARE(s->blockCount(RIO), 1);
    QCOMPARE(f.content(RIO), QByteArray("A1\n"));
    QVERIFY2(testsupport::isCharacterDevice(device), "the device node was removed or replaced");
}

// A file that does not end on a line feed (a run killed inside a write, or
// the user's own file) keeps every byte; the run's first line is never
// glued to it: one line feed goes before it, said once.
void TestTraceSplitter::unendedTailGetsLineFeed_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("ended");
    const QByteArray whole = "CO a\nCO b\n";
    QTest::newRow("torn after whole lines") << whole + "CO tor" << false;
    QTest::newRow("a user's note without line feed") << QByteArray("CO earlier\nnote") << false;
    QTest::newRow("no line feed at all") << QByteArray("CO half a line") << false;
    QTest::newRow("a long tail") << whole + "CO " + QByteArray(300000, 'x') << false;
    QTest::newRow("ends on a line feed") << whole << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("one line feed only") << QByteArray("\n") << true;
}

void TestTraceSplitter::unendedTailGetsLineFeed()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, ended);
    Fixture f;
    f.preset(TIO, before);
    testsupport::StderrCapture err(f.dir.filePath(QStringLiteral("stderr.txt")));
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^CO next\nA1\n^^CO last\n^");
    s->endConnect(1);
    // A second connection finds the file as this run left it.
    s->newConnect(2);
    f.feed("^CO again\n^", 2);
    s->endConnect(2);
    QCOMPARE(f.content(TIO), before + (ended ? "" : "\n") + "CO next\nCO last\nCO again\n");
    QCOMPARE(s->blockCount(TIO), qint64(3));
    const QByteArray said = ended ? QByteArray()
                                  : "duzodi: result file '" + f.settings.resultFileName[TIO]
            + "' did not end with a line feed: one is added before this run's lines\n";
    QCOMPARE(err.text(), said);
}

// The status file's records end without a line feed, and the next one
// starts right after: named as a result file too (by its name or through a
// link), it is left as it is, and neither a record nor a line is cut.
void TestTraceSplitter::statusFileAsResultFileLeftAsItIs_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the same name") << false;
    QTest::newRow("a link to it") << true;
}

void TestTraceSplitter::statusFileAsResultFileLeftAsItIs()
{
    QFETCH(bool, throughLink);
    Fixture f;
    f.settings.statusWanted = true;
    f.settings.statusFileName = f.settings.resultFileName[TIO];
    if (throughLink) {
#ifdef Q_OS_WIN
        QSKIP("a link made by QFile::link on Windows is a shortcut, a file of its own");
#endif
        const QString link = f.dir.filePath(QStringLiteral("coverage-link.tio"));
        QVERIFY(QFile::link(f.path(TIO), link));
        f.settings.statusFileName = QFile::encodeName(link);
    }
    f.preset(TIO, "CO earlier\n");
    testsupport::StderrCapture err(f.dir.filePath(QStringLiteral("stderr.txt")));
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^A1\n^");
    s->endConnect(1);
    const QByteArray record = f.content(TIO);
    QVERIFY(record.startsWith("CO earlier\n#1 blocks have been written into the RIO file\n"));
    QVERIFY(record.endsWith("RIO " + f.settings.resultFileName[RIO]));
    s->newConnect(2);
    f.feed("^CO next\n^", 2);
    s->endConnect(2);
    QVERIFY(f.content(TIO).startsWith(record + "CO next\n#1 blocks"));
    QCOMPARE(err.text(), QByteArray());
}

QTEST_GUILESS_MAIN(TestTraceSplitter)
#include "tst_tracesplitter.moc"
