// Line classification: the prefix table and the RIO line check.
#include "prefixtable.h"

#include <QRegularExpression>
#include <QTest>

// Two functions are tested, each in two ways: named rows pin single cases, and a sweep over many
// generated lines compares the function with a plain second statement of the same rule. The cases
// share no state.
class TestLineClass : public QObject
{
    Q_OBJECT
private slots:
    void lineChannelOfCode_data();
    void lineChannelOfCode();
    void everyTableCode();
    void validRioLine_data();
    void validRioLine();
    void validRioLineAgreesWithPatterns();
};

// A code counts only as the exact first two bytes, in capitals; whatever matches none goes to RIO,
// even a line too short to hold a code.
void TestLineClass::lineChannelOfCode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("channel");
    QTest::newRow("DT is coverage") << QByteArray("DT whatever\n") << int(TIO);
    QTest::newRow("dt small is testing") << QByteArray("dt whatever\n") << int(RIO);
    QTest::newRow("Dt mixed is testing") << QByteArray("Dt\n") << int(RIO);
    QTest::newRow("space before DT") << QByteArray(" DT\n") << int(RIO);
    QTest::newRow("SF is split later") << QByteArray("SF anything\n") << int(SPT);
    QTest::newRow("PT is testing") << QByteArray("PT\n") << int(RIO);
    QTest::newRow("QD is testing") << QByteArray("QD 1\n") << int(RIO);
    QTest::newRow("line feed only") << QByteArray("\n") << int(RIO);
    QTest::newRow("one letter code") << QByteArray("A\n") << int(RIO);
    QTest::newRow("AC is tracing") << QByteArray("AC\n") << int(TDF);
    QTest::newRow("US is tracing") << QByteArray("US 12\n") << int(TDF);
    QTest::newRow("TP is coverage") << QByteArray("TP\n") << int(TIO);
    QTest::newRow("TS is tracing") << QByteArray("TS\n") << int(TDF);
    // Both leading bytes are above 127, so they are negative where char is signed; they must still
    // be looked up as bytes.
    QTest::newRow("high bytes") << QByteArray("\xc3\x89T\n") << int(RIO);
    // The length is given because the constructor would otherwise stop at the zero byte and leave
    // just "S".
    QTest::newRow("zero second byte") << QByteArray("S\0F\n", 4) << int(RIO);
}

void TestLineClass::lineChannelOfCode()
{
    QFETCH(QByteArray, line);
    QFETCH(int, channel);
    QCOMPARE(int(lineChannel(line)), channel);
}

void TestLineClass::everyTableCode()
{
    const QByteArrayList tdf = QByteArray("AC BA CI CS DB DI EA ED GL HS ID IN LE LK LS MC ME MR MS NI NO OT SA SI "
                                          "SO ST SY TI TM TS TU TX US").split(' ');
    const QByteArrayList tio = QByteArray("CO DC DT EI FT NT TA TB TE TP").split(' ');
    // 33 + 10 + 1 codes. A code listed twice would pass here but lower the counts of distinct
    // pairs checked after the loop.
    QCOMPARE(tdf.size() + tio.size() + 1, 44);
    int seen[ChannelCount] = {};
    // Goes through all 65536 byte pairs, so a stray entry in the table shows as well as a lost
    // one. The counters are int because an unsigned char would never reach 256.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char bytes[3] = { char(a), char(b), '\n' };
            const QByteArray code(bytes, 2);
            int expected = RIO;
            if (tdf.contains(code))
                expected = TDF;
            else if (tio.contains(code))
                expected = TIO;
            else if (code == "SF")
                expected = SPT;
            // The array has no terminating zero and may hold zero bytes, so the length is passed.
            const int got = lineChannel(QByteArray(bytes, 3));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("code %1 %2 gives %3").arg(a).arg(b).arg(got)));
            ++seen[got];
        }
    }
    QCOMPARE(seen[TDF], 33);
    QCOMPARE(seen[TIO], 10);
    QCOMPARE(seen[SPT], 1);
    // No two-byte code leads to TPF or TQF.
    QCOMPARE(seen[TPF] + seen[TQF], 0);
}

// The rows probe the borders of the rule: a letter followed by a digit is enough except for
// certain letters, and a few small-letter pairs may also stand before the digit.
void TestLineClass::validRioLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::newRow("A1") << QByteArray("A1\n") << true;
    QTest::newRow("A12 text") << QByteArray("A12 some text\n") << true;
    QTest::newRow("ORBAN Scenaria run") << QByteArray("ORBAN Scenaria run 3\n") << true;
    // The space after "Scenaria" is part of the pattern, and a line feed does not stand in for it.
    QTest::newRow("ORBAN Scenaria no space") << QByteArray("ORBAN Scenaria\n") << false;
    QTest::newRow("F1") << QByteArray("F1\n") << false;
    QTest::newRow("P1") << QByteArray("P1\n") << false;
    QTest::newRow("Q1") << QByteArray("Q1\n") << false;
    QTest::newRow("S1") << QByteArray("S1\n") << false;
    QTest::newRow("U1") << QByteArray("U1\n") << false;
    QTest::newRow("e1") << QByteArray("e1\n") << false;
    QTest::newRow("AB1") << QByteArray("AB1\n") << false;
    QTest::newRow("z9") << QByteArray("z9\n") << true;
    QTest::newRow("fb1") << QByteArray("fb1\n") << true;
    QTest::newRow("ft1") << QByteArray("ft1\n") << true;
    QTest::newRow("fc1") << QByteArray("fc1\n") << false;
    QTest::newRow("ic1 id1 ie1") << QByteArray("id7\n") << true;
    QTest::newRow("if1") << QByteArray("if1\n") << false;
    QTest::newRow("sd1") << QByteArray("sd1\n") << true;
    QTest::newRow("se1") << QByteArray("se1\n") << false;
    QTest::newRow("tf1") << QByteArray("tf1\n") << true;
    QTest::newRow("tn1") << QByteArray("tn1\n") << true;
    QTest::newRow("tx1") << QByteArray("tx1\n") << false;
    QTest::newRow("PT") << QByteArray("PT\n") << false;
    QTest::newRow("line feed only") << QByteArray("\n") << false;
    // One digit after the letter settles it; the rest of the line is free, even a zero byte. The
    // length 5 keeps the bytes behind that zero in the line.
    QTest::newRow("digit then zero byte") << QByteArray("B7\0x\n", 5) << true;
}

void TestLineClass::validRioLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QCOMPARE(isValidRioLine(line), valid);
}

// The check is written out by hand for speed; it must agree with the seven
// patterns it stands for on every short line shape.
void TestLineClass::validRioLineAgreesWithPatterns()
{
    // The first class leaves out F, P, Q, S and U, the second leaves out e. So "f1" passes by the
    // second pattern, while "fb1" needs the third.
    const char *const patterns[] = {
        "^[A-EGHIJ-ORTV-Z][0-9]+.*$", "^[a-df-z][0-9]+.*$", "^f[bt][0-9]+.*$", "^i[c-e][0-9]+.*$",
        "^sd[0-9]+.*$",               "^t[fn][0-9]+.*$",    "^ORBAN Scenaria .*$",
    };
    QList<QRegularExpression> res;
    // The anchored pattern must cover the line to its very end, line feed included. Without the
    // dot option ".*" would stop before that line feed and "A1\n" would match nothing.
    for (const char *p : patterns)
        res << QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(p)),
                                  QRegularExpression::DotMatchesEverythingOption);
    // 22 characters in three places give 10648 lines, with letters from both sides of the classes,
    // digits, a space and an inner line feed. Four bytes can't hold "ORBAN Scenaria ", so only the
    // named rows test that pattern.
    const QByteArray alphabet("AFPSUaefistbcdnz09 \n.O");
    for (char a : alphabet)
        for (char b : alphabet)
            for (char c : alphabet) {
                // The empty array comes first so that "+" appends bytes; a + b + c alone would add
                // the characters as numbers.
                const QByteArray line = QByteArray() + a + b + c + '\n';
                bool expected = false;
                for (const QRegularExpression &re : res)
                    expected = expected || re.match(QString::fromLatin1(line)).hasMatch();
                // Only a disagreement is reported, percent-encoded so that a line feed or space in
                // the line stays visible in the message.
                if (isValidRioLine(line) != expected)
                    QFAIL(qPrintable(QStringLiteral("disagree on %1").arg(QString::fromLatin1(line.toPercentEncoding()))));
            }
}

QTEST_GUILESS_MAIN(TestLineClass)
#include "tst_lineclass.moc"
