/*
 * Checks how QAFileUtil::findInPath looks for a program and how QAFileUtil::matchWildcard turns a
 * pattern into a list of files. Each row builds its own tree in a temporary directory and makes
 * that the current one, so relative names and relative PATH entries resolve inside it. Before a
 * row runs, init creates guards for PATH and the current directory, and cleanup releases them
 * afterwards. Warnings that a row expects are announced before the call, since any other warning
 * fails it.
 */
#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
// QtTest compares a message given as text as a whole, so the line break at the end is part of what
// must match.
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
    // The guards act when they are built and destroyed, but the test object outlives all the rows.
    // Holding them by pointer lets init and cleanup tie their lifetime to a single row.
    std::unique_ptr<EnvironmentGuard> environment;
    std::unique_ptr<CurrentDirGuard> currentDir;
};

void TestQAFileUtilSearch::init()
{
    // Has to be built before the row touches PATH, as findInPath below both sets and removes the
    // variable.
    environment = std::make_unique<EnvironmentGuard>(std::initializer_list<const char *>{ "PATH" });
    currentDir = std::make_unique<CurrentDirGuard>();
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

// QtTest calls this after a failed row too. A failed check returns early from the test function,
// and the changed PATH and directory must still not reach the next row.
void TestQAFileUtilSearch::cleanup()
{
    currentDir.reset();
    environment.reset();
}

// What is expected is the directory that holds the file, not the path of the file: for "prog" in
// the temporary directory itself that is "@".
void TestQAFileUtilSearch::findInPath_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("pathSet");
    QTest::addColumn<QStringList>("pathEntries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: null expected
    QTest::addColumn<bool>("traced");

    // Both places hold "prog" and PATH names only "@/e1", so the answer "@" shows that the current
    // directory is tried first.
    QTest::newRow("in the current directory, before the search path")
            << QStringList{ u"e1"_s } << QStringList{ u"prog"_s, u"e1/prog"_s } << true << QStringList{ u"@/e1"_s }
            << "prog" << "@" << false;
    QTest::newRow("in the current directory with PATH unset")
            << QStringList{} << QStringList{ u"prog"_s } << false << QStringList{} << "prog" << "@" << false;
    // The name is taken relative to the current directory, but the answer is absolute: "bin/prog"
    // gives "@/bin".
    QTest::newRow("relative name with a directory part")
            << QStringList{ u"bin"_s } << QStringList{ u"bin/prog"_s } << false << QStringList{} << "bin/prog"
            << "@/bin" << false;
    QTest::newRow("absolute name") << QStringList{ u"abs"_s } << QStringList{ u"abs/prog"_s } << false << QStringList{}
                                   << "@/abs/prog" << "@/abs" << false;
    // A long entry stands between two short ones. Nothing of it may be left over when the shorter
    // "@/z" is tried next.
    QTest::newRow("only the last entry holds it")
            << QStringList{ u"a"_s, u"a-much-longer-entry-than-the-others"_s, u"z"_s } << QStringList{ u"z/prog"_s }
            << true << QStringList{ u"@/a"_s, u"@/a-much-longer-entry-than-the-others"_s, u"@/z"_s }
            << "prog" << "@/z" << false;
    // PATH lists "two" before "one", against both the alphabet and the order of creation, so only
    // the order in PATH can give "@/two".
    QTest::newRow("first entry holding it wins")
            << QStringList{ u"one"_s, u"two"_s } << QStringList{ u"one/prog"_s, u"two/prog"_s } << true
            << QStringList{ u"@/two"_s, u"@/one"_s } << "prog" << "@/two" << false;
    // "one/prog" exists but is a directory, so the search must pass over it and go on to the next
    // entry.
    QTest::newRow("a directory of that name does not count")
            << QStringList{ u"one/prog"_s, u"two"_s } << QStringList{ u"two/prog"_s } << true
            << QStringList{ u"@/one"_s, u"@/two"_s } << "prog" << "@/two" << false;
    QTest::newRow("relative entry made absolute")
            << QStringList{ u"rel"_s } << QStringList{ u"rel/prog"_s } << true << QStringList{ u"rel"_s } << "prog"
            << "@/rel" << false;
    // The leading space stays part of the entry, which therefore does not name the directory
    // "one".
    QTest::newRow("entries are not trimmed")
            << QStringList{ u"one"_s } << QStringList{ u"one/prog"_s } << true << QStringList{ u" @/one"_s } << "prog"
            << "" << true;
    QTest::newRow("no extension is tried")
            << QStringList{ u"one"_s } << QStringList{ u"one/prog.exe"_s } << true << QStringList{ u"@/one"_s }
            << "prog" << "" << true;
    // The trace depends on PATH being set, not just on the failure: unset gives null silently,
    // while an empty PATH gives null with a trace.
    QTest::newRow("PATH unset: null without trace")
            << QStringList{} << QStringList{} << false << QStringList{} << "prog" << "" << false;
    QTest::newRow("PATH set, no entry holds it: one trace")
            << QStringList{ u"one"_s, u"two"_s } << QStringList{} << true << QStringList{ u"@/one"_s, u"@/two"_s }
            << "prog" << "" << true;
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
        // With no entries the joined text is empty, which leaves PATH set to nothing. That is a
        // different case from the removal in the other branch.
        qputenv("PATH", entries.join(QDir::listSeparator()).toLocal8Bit());
    } else {
        qunsetenv("PATH");
    }

    // One announcement covers exactly one message. If the trace does not come the row fails, and a
    // second trace would meet the filter from init and fail it as well.
    if (traced)
        QTest::ignoreMessage(QtWarningMsg, notFoundTrace);
    const QString result = QAFileUtil::findInPath(expand(name, temp.path()));
    if (expected.isEmpty()) {
        // A QString compares equal to an empty one when it is null, so a comparison could not tell
        // the two apart.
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
    QTest::addColumn<QStringList>("expected"); // also the traces, one per element

    // "d/sub.txt" is a directory that fits "*.txt", and "d/.hidden.txt" is a hidden file that fits
    // it too. Neither may turn up in the results.
    const QStringList dirs{ u"d"_s, u"d/sub.txt"_s };
    const QStringList files{ u"d/a.txt"_s, u"d/B.txt"_s, u"d/c.log"_s, u"d/.hidden.txt"_s, u"d/ab.txt"_s };

    // With regard to case "B.txt" would come first, because capitals sort before small letters.
    QTest::newRow("files in name order without regard to case, directories left out")
            << dirs << files << "@/d/*.txt" << QStringList{ u"@/d/a.txt"_s, u"@/d/ab.txt"_s, u"@/d/B.txt"_s };
    QTest::newRow("one-character wildcard") << dirs << files << "@/d/?.txt"
                                            << QStringList{ u"@/d/a.txt"_s, u"@/d/B.txt"_s };
    // The semicolon separates two filters, "*.log" and "a*". Their matches form one sorted list,
    // so "c.log" comes last although its filter stands first.
    QTest::newRow("several filters in one text") << dirs << files << "@/d/*.log;a*"
                                                 << QStringList{ u"@/d/a.txt"_s, u"@/d/ab.txt"_s, u"@/d/c.log"_s };
    QTest::newRow("exact name") << dirs << files << "@/d/c.log" << QStringList{ u"@/d/c.log"_s };
    QTest::newRow("no directory part: below the current directory")
            << dirs << files << "d/*.log" << QStringList{ u"d/c.log"_s };
    // The bare pattern is given the directory ".", and the results keep it: "x.cfg" is returned as
    // "./x.cfg".
    QTest::newRow("bare pattern: paths begin with a dot")
            << QStringList{} << QStringList{ u"x.cfg"_s, u"y.cfg"_s } << "*.cfg"
            << QStringList{ u"./x.cfg"_s, u"./y.cfg"_s };
    QTest::newRow("nothing matches: the pattern itself") << dirs << files << "@/d/*.none"
                                                         << QStringList{ u"@/d/*.none"_s };
    QTest::newRow("missing directory: the pattern itself") << QStringList{} << QStringList{} << "@/nowhere/*"
                                                           << QStringList{ u"@/nowhere/*"_s };
    // Here "d/sub.txt" fits the pattern and is then left out as a directory, which gives an empty
    // list. The pattern itself comes back only when nothing fits, as in the two rows before.
    QTest::newRow("only directories match: empty") << dirs << files << "@/d/sub*" << QStringList{};
}

void TestQAFileUtilSearch::matchWildcard()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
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

    // Every element of the result is traced, the pattern given back too;
    // any other warning fails the case.
    for (int i = 0; i < expandedExpected.size(); ++i) {
        // The path is put in last, so a "%1" inside it would not be taken for a place to fill. For
        // the second match of the first row the text is "file[1] = " followed by the path of
        // "ab.txt".
        const QString trace = u"file[%1] = %2"_s.arg(i).arg(expandedExpected.at(i));
        QTest::ignoreMessage(QtWarningMsg, trace.toLocal8Bit().constData());
    }
    QCOMPARE(QAFileUtil::matchWildcard(expandedPattern), expandedExpected);
}

QTEST_GUILESS_MAIN(TestQAFileUtilSearch)
#include "tst_qafileutil_search.moc"
