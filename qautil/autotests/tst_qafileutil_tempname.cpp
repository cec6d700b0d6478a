/*
 * Checks that QAFileUtil::generateTempFilename returns the prefix followed by a number that runs
 * from 1 to 10 and then starts again. The counter keeps its value between cases, so the counting
 * case has to run first; QtTest runs the slots in the order of their declaration. The prefix case
 * works with whatever number comes next.
 */
#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QTemporaryDir>
#include <QtTest>

// The temporary-name counter lives for the process; this program is the
// only caller, so the first name it gets is the first of the process.
class TestQAFileUtilTempName : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void countsFromOneToTenAndStartsAgain();
    void prefixIsLatin1AndNullCountsAsEmpty_data();
    void prefixIsLatin1AndNullCountsAsEmpty();
};

void TestQAFileUtilTempName::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestQAFileUtilTempName::countsFromOneToTenAndStartsAgain()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    CurrentDirGuard currentDir;
    // "tmp" is a relative name, so a file created by mistake would land in this empty directory,
    // where the listing at the end would find it.
    QVERIFY(QDir::setCurrent(temp.path()));

    QStringList names;
    for (int call = 1; call <= 12; ++call) {
        // Call 10 still expects "tmp10", call 11 expects "tmp1" and call 12 "tmp2", so the twelve
        // calls go once past the turn and one step on.
        const int number = call > 10 ? call - 10 : call;
        const QString expected = QStringLiteral("tmp") + QString::number(number);
        QTest::ignoreMessage(QtWarningMsg, (QLatin1String("temp filename = ") + expected).toLocal8Bit().constData());
        QCOMPARE(QAFileUtil::generateTempFilename("tmp"), expected);
    }
    // Names only: nothing is created.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestQAFileUtilTempName::prefixIsLatin1AndNullCountsAsEmpty_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<bool>("nullPrefix");
    QTest::addColumn<QString>("expectedPrefix");

    QTest::newRow("null prefix") << QByteArray() << true << QString();
    QTest::newRow("empty prefix") << QByteArray("") << false << QString();
    // The byte E9 is "é" in Latin-1 but not valid UTF-8 before a "t", so decoding the prefix as
    // UTF-8 would fail here.
    QTest::newRow("Latin-1 prefix") << QByteArray("\xe9t\xe9-") << false << QStringLiteral("été-");
    QTest::newRow("prefix with a directory") << QByteArray("/var/tmp/x") << false << QStringLiteral("/var/tmp/x");
}

void TestQAFileUtilTempName::prefixIsLatin1AndNullCountsAsEmpty()
{
    QFETCH(QByteArray, prefix);
    QFETCH(bool, nullPrefix);
    QFETCH(QString, expectedPrefix);

    // Whatever the counter stands at, the next name is the prefix and one
    // number from 1 to 10.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QLatin1String("^temp filename = ")
                                            + QRegularExpression::escape(expectedPrefix)
                                            + QLatin1String("([1-9]|10)$")));
    // constData() of a null QByteArray points to an empty string and is not null itself, hence the
    // separate flag for passing a real null pointer.
    const QString name = QAFileUtil::generateTempFilename(nullPrefix ? nullptr : prefix.constData());
    QVERIFY2(name.startsWith(expectedPrefix), qPrintable(name));
    const QString number = name.mid(expectedPrefix.size());
    bool ok = false;
    const int value = number.toInt(&ok);
    QVERIFY(ok);
    QVERIFY(value >= 1 && value <= 10);
    // toInt also accepts forms such as "07" or "+7". Writing the value out again and comparing
    // rules them out.
    QCOMPARE(number, QString::number(value));
}

QTEST_GUILESS_MAIN(TestQAFileUtilTempName)
#include "tst_qafileutil_tempname.moc"
