#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const char notFoundTrace[] = "FATAL ERROR: unable to find directory of binary\n";
} // namespace

class TestQAFileUtilSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findInPath_data();
    void findInPath();

    void matchWildcard_data();
    void matchWildcard();

private:
    std::unique_ptr<EnvironmentGuard> environment;
    std::unique_ptr<CurrentDirGuard> currentDir;
};

void TestQAFileUtilSearch::init()
{
    environment = std::make_unique<EnvironmentGuard>(std::initializer_list<const char *>{ "PATH" });
    currentDir = std::make_unique<CurrentDirGuard>();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestQAFileUtilSearch::cleanup()
{
    currentDir.reset();
    environment.reset();
}

void TestQAFileUtilSearch::findInPath_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("pathSet");
    QTest::addColumn<QStringList>("pathEntries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: null expected
    QTest::addColumn<bool>("traced");

    QTest::newRow("in the current directory, before the search path")
            << QStringList{ QStringLiteral("e1") } << QStringList{ QStringLiteral("prog"), QStringLiteral("e1/prog") } << true << QStringList{ QStringLiteral("@/e1") } << "prog"
            << "@" << false;
    QTest::newRow("in the current directory with PATH unset")
            << QStringList{} << QStringList{ QStringLiteral("prog") } << false << QStringList{} << "prog" << "@" << false;
    QTest::newRow("relative name with a directory part")
            << QStringList{ QStringLiteral("bin") } << QStringList{ QStringLiteral("bin/prog") } << false << QStringList{} << "bin/prog" << "@/bin"
            << false;
    QTest::newRow("absolute name") << QStringList{ QStringLiteral("abs") } << QStringList{ QStringLiteral("abs/prog") } << false << QStringList{}
                                   << "@/abs/prog" << "@/abs" << false;
    QTest::newRow("only the last entry holds it")
            << QStringList{ QStringLiteral("a"), QStringLiteral("a-much-longer-entry-than-the-others"), QStringLiteral("z") } << QStringList{ QStringLiteral("z/prog") } << true
            << QStringList{ QStringLiteral("@/a"), QStringLiteral("@/a-much-longer-entry-than-the-others"), QStringLiteral("@/z") } << "prog" << "@/z" << false;
    QTest::newRow("first entry holding it wins")
            << QStringList{ QStringLiteral("one"), QStringLiteral("two") } << QStringList{ QStringLiteral("one/prog"), QStringLiteral("two/prog") } << true
            << QStringList{ QStringLiteral("@/two"), QStringLiteral("@/one") } << "prog" << "@/two" << false;
    QTest::newRow("a directory of that name does not count")
            << QStringList{ QStringLiteral("one/prog"), QStringLiteral("two") } << QStringList{ QStringLiteral("two/prog") } << true
            << QStringList{ QStringLiteral("@/one"), QStringLiteral("@/two") } << "prog" << "@/two" << false;
    QTest::newRow("relative entry made absolute")
            << QStringList{ QStringLiteral("rel") } << QStringList{ QStringLiteral("rel/prog") } << true << QStringList{ QStringLiteral("rel") } << "prog"
            << "@/rel" << false;
    QTest::newRow("entries are not trimmed")
            << QStringList{ QStringLiteral("one") } << QStringList{ QStringLiteral("one/prog") } << true << QStringList{ QStringLiteral(" @/one") } << "prog"
            << "" << true;
    QTest::newRow("no extension is tried")
            << QStringList{ QStringLiteral("one") } << QStringList{ QStringLiteral("one/prog.exe") } << true << QStringList{ QStringLiteral("@/one") } << "prog"
            << "" << true;
    QTest::newRow("PATH unset: null without trace")
            << QStringList{} << QStringList{} << false << QStringList{} << "prog" << "" << false;
    QTest::newRow("PATH set, no entry holds it: one trace")
            << QStringList{ QStringLiteral("one"), QStringLiteral("two") } << QStringList{} << true << QStringList{ QStringLiteral("@/one"), QStringLiteral("@/two") } << "prog"
            << "" << true;
    QTest::newRow("PATH empty: one trace") << QStringList{} << QStringList{} << true << QStringList{} << "prog"
                                           << "" << true;
}

void TestQAFileUtilSearch::findInPath()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(bool, pathSet);
    QFETCH(QStringList, pathEntries);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(bool, traced);
    QTemporaryDir temp;
    // Back out of it before it goes: Windows keeps the current directory.
    const CurrentDirGuard leaveFirst;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), directories, files));
    QVERIFY(QDir::setCurrent(temp.path()));

#ifdef _WIN32
    if (pathSet && pathEntries.isEmpty())
        QSKIP("the Windows C runtime removes a variable set to an empty value");
#endif
    if (pathSet) {
        QStringList entries;
        for (const QString &entry : pathEntries)
            entries.append(expand(entry, temp.path()));
        qputenv("PATH", entries.join(QDir::listSeparator()).toLocal8Bit());
    } else {
        qunsetenv("PATH");
    }

    if (traced)
        QTest::ignoreMessage(QtWarningMsg, notFoundTrace);
    const QString result = QAFileUtil::findInPath(expand(name, temp.path()));
    if (expected.isEmpty()) {
        QVERIFY2(result.isNull(), qPrintable(result));
    } else {
        QCOMPARE(result, expand(expected, temp.path()));
    }
}

void TestQAFileUtilSearch::matchWildcard_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("givenBack"); // the pattern came back, nothing was traced

    const QStringList dirs{ QStringLiteral("d"), QStringLiteral("d/sub.txt") };
    const QStringList files{ QStringLiteral("d/a.txt"), QStringLiteral("d/B.txt"), QStringLiteral("d/c.log"), QStringLiteral("d/.hidden.txt"), QStringLiteral("d/ab.txt") };

    QTest::newRow("files in name order without regard to case, directories left out")
            << dirs << files << "@/d/*.txt" << QStringList{ QStringLiteral("@/d/a.txt"), QStringLiteral("@/d/ab.txt"), QStringLiteral("@/d/B.txt") } << false;
    QTest::newRow("one-character wildcard") << dirs << files << "@/d/?.txt"
                                            << QStringList{ QStringLiteral("@/d/a.txt"), QStringLiteral("@/d/B.txt") } << false;
    QTest::newRow("several filters in one text") << dirs << files << "@/d/*.log;a*"
                                                 << QStringList{ QStringLiteral("@/d/a.txt"), QStringLiteral("@/d/ab.txt"), QStringLiteral("@/d/c.log") } << false;
    QTest::newRow("exact name") << dirs << files << "@/d/c.log" << QStringList{ QStringLiteral("@/d/c.log") } << false;
    QTest::newRow("no directory part: below the current directory")
            << dirs << files << "d/*.log" << QStringList{ QStringLiteral("d/c.log") } << false;
    QTest::newRow("bare pattern: paths begin with a dot")
            << QStringList{} << QStringList{ QStringLiteral("x.cfg"), QStringLiteral("y.cfg") } << "*.cfg" << QStringList{ QStringLiteral("./x.cfg"), QStringLiteral("./y.cfg") } << false;
    QTest::newRow("nothing matches: the pattern itself") << dirs << files << "@/d/*.none"
                                                         << QStringList{ QStringLiteral("@/d/*.none") } << true;
    QTest::newRow("missing directory: the pattern itself") << QStringList{} << QStringList{} << "@/nowhere/*"
                                                           << QStringList{ QStringLiteral("@/nowhere/*") } << true;
    QTest::newRow("only directories match: empty") << dirs << files << "@/d/sub*" << QStringList{} << false;
}

void TestQAFileUtilSearch::matchWildcard()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QFETCH(bool, givenBack);
    QTemporaryDir temp;
    // Back out of it before it goes: Windows keeps the current directory.
    const CurrentDirGuard leaveFirst;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), directories, files));
    QVERIFY(QDir::setCurrent(temp.path()));

    const QString expandedPattern = expand(pattern, temp.path());
    QStringList expandedExpected;
    for (const QString &path : expected)
        expandedExpected.append(expand(path, temp.path()));

    // The trace lists the files found, not the pattern given back.
    if (!givenBack) {
        for (int i = 0; i < expandedExpected.size(); ++i) {
            const QString trace = QStringLiteral("file[%1] = %2").arg(i).arg(expandedExpected.at(i));
            QTest::ignoreMessage(QtWarningMsg, trace.toLocal8Bit().constData());
        }
    }
    QCOMPARE(QAFileUtil::matchWildcard(expandedPattern), expandedExpected);
}

QTEST_GUILESS_MAIN(TestQAFileUtilSearch)
#include "tst_qafileutil_search.moc"
