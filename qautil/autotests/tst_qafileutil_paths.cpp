/*
 * Checks the results of QAFileUtil::shortPath and QAFileUtil::longPath against small trees made in
 * a fresh temporary directory. In the table-driven cases a row lists the entries to create, the
 * path to pass and the path wanted back; expand puts the temporary directory in place of "@" on
 * both sides before they are compared. Two further cases pass relative names, so they change the
 * current directory and hold a CurrentDirGuard while they do.
 */
#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// POSIX systems keep no short (8.3) names, so shortPath gives back its
// argument and longPath expands no alias; what remains to check is how the
// paths are cleaned and put together. Windows keeps them: its branches check
// the real aliases.
class TestQAFileUtilPaths : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void shortPath_data();
    void shortPath();

    void longPath_data();
    void longPath();
    void longPathOfBareFileName();
    void longPathOfFileBelowDotDot();
};

// QtTest runs this before each test function and each data row. The filter has to be set here
// because QtTest drops it again when a test function ends.
void TestQAFileUtilPaths::init()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void TestQAFileUtilPaths::shortPath_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // The doubled slash, the "." and the ".." must all come back as they are. longPath differs:
    // for a missing path it turns "@/x/../y//z" into "@/y/z".
    QTest::newRow("missing path unchanged, not cleaned")
            << QStringList{} << "@/no//such/./dir/../x" << "@/no//such/./dir/../x";
    QTest::newRow("existing long name with a space")
            << QStringList{ u"Program Files"_s } << "@/Program Files" << "@/Program Files";
    QTest::newRow("relative path") << QStringList{} << "a/b~1/c" << "a/b~1/c";
    QTest::newRow("empty") << QStringList{} << "" << "";
}

void TestQAFileUtilPaths::shortPath()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), directories, {}));

#ifdef _WIN32
    // Windows keeps 8.3 aliases: an existing long name with a space has a
    // short form without one that leads to the same directory.
    if (!directories.isEmpty() && path.contains(QLatin1Char(' '))) {
        // Only the row with an existing directory and a space in its name comes through here. It
        // returns before the plain comparison at the end, because its expected value holds only
        // where no alias exists.
        const QString shortForm = QAFileUtil::shortPath(expand(path, temp.path()));
        QVERIFY2(!shortForm.contains(QLatin1Char(' ')) && shortForm.contains(QLatin1Char('~')),
                 qPrintable(shortForm));
        QFile marker(expand(path, temp.path()) + u"\\marker"_s);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        // Which number the alias gets is not predicted. The marker was created through the long
        // name, so finding it through the short one is enough to show that both name one
        // directory.
        QVERIFY(QFileInfo::exists(shortForm + u"\\marker"_s));
        return;
    }
#endif
    QCOMPARE(QAFileUtil::shortPath(expand(path, temp.path())), expand(expected, temp.path()));
}

// The rows follow one rule: a path without a tilde is only cleaned, while a path with a tilde also
// gets a separator at its end unless it names an existing file. Whether the directory exists makes
// no difference to that separator.
void TestQAFileUtilPaths::longPath_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no tilde, existing: only cleaned")
            << QStringList{ u"a/b"_s } << QStringList{} << "@/a//./b/" << "@/a/b";
    QTest::newRow("no tilde, missing: only cleaned")
            << QStringList{} << QStringList{} << "@/x/../y//z" << "@/y/z";
    QTest::newRow("existing directory through an alias ends with a separator")
            << QStringList{ u"Program Files/Kalpa"_s } << QStringList{} << "@/PROGRA~1/Kalpa" << "@/PROGRA~1/Kalpa/";
    // Cleaning comes first and removes the doubled slash and the final "/.", which leaves
    // "@/MISSIN~1/sub"; the separator is then added to that.
    QTest::newRow("alias of nothing stays, separator at the end")
            << QStringList{} << QStringList{} << "@/MISSIN~1//sub/." << "@/MISSIN~1/sub/";
    QTest::newRow("existing file: no separator at the end")
            << QStringList{ u"docs"_s } << QStringList{ u"docs/READ~1.TXT"_s } << "@/docs/READ~1.TXT"
            << "@/docs/READ~1.TXT";
    QTest::newRow("existing file below an alias directory")
            << QStringList{ u"DOCUME~1"_s } << QStringList{ u"DOCUME~1/notes~2.txt"_s } << "@/DOCUME~1/notes~2.txt"
            << "@/DOCUME~1/notes~2.txt";
    QTest::newRow("existing file named like an alias without extension")
            << QStringList{} << QStringList{ u"FILE~1"_s } << "@/FILE~1" << "@/FILE~1";
    QTest::newRow("tilde followed by letters is no alias")
            << QStringList{ u"name~abc"_s } << QStringList{} << "@/name~abc" << "@/name~abc/";
    // "ABzAB~1" ends with the text "AB~1". A comparison of name endings instead of whole names
    // would wrongly give "@/ABzAB~1/".
    QTest::newRow("a name that ends with the alias is not taken for it")
            << QStringList{ u"ABzAB~1"_s } << QStringList{} << "@/AB~1" << "@/AB~1/";
    QTest::newRow("a file name that ends with the alias is not taken for it")
            << QStringList{} << QStringList{ u"ABxAB~1.TXT"_s, u"AB~1.TXT"_s } << "@/AB~1.TXT" << "@/AB~1.TXT";
    // The result keeps the letter case that was asked for, not the "progra~1" that lies on the
    // disk.
    QTest::newRow("alias in another letter case stays")
            << QStringList{ u"progra~1"_s } << QStringList{} << "@/PROGRA~1" << "@/PROGRA~1/";
    QTest::newRow("existing directory that is an alias itself")
            << QStringList{ u"PROGRA~1"_s } << QStringList{} << "@/PROGRA~1" << "@/PROGRA~1/";
    // The leading dot-dot parts have no name before them to cancel, so cleaning must leave them in
    // place.
    QTest::newRow("missing relative path with dot-dot prefix")
            << QStringList{} << QStringList{} << "../../x~1/y" << "../../x~1/y/";
    // The dot belongs to the name here. Removing it as if it were a "./" prefix would give
    // "cache~1".
    QTest::newRow("dotted name after the prefix kept whole")
            << QStringList{} << QStringList{} << "@/.cache~1/x" << "@/.cache~1/x/";
}

void TestQAFileUtilPaths::longPath()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), directories, files));
#ifdef _WIN32
    // The rows' aliases are made up; where Windows gave one of the entries
    // that very alias, the path names that entry and the row does not apply.
    const QString alias = QFileInfo(path).fileName();
    for (const QString &entry : directories + files) {
        // The entry is expanded to its full path because an alias can be asked for only where the
        // entry really lies. Of the answer only the last part counts, as with the row's own path.
        const QString entryPath = expand(u"@/"_s + entry, temp.path());
        const QString own = QFileInfo(QAFileUtil::shortPath(entryPath)).fileName();
        // An entry that itself bears the alias as its name is the one the row means, so it does
        // not cause a skip. Letter case is ignored because Windows file names ignore it.
        if (entry.section(QLatin1Char('/'), -1) != alias && own.compare(alias, Qt::CaseInsensitive) == 0)
            QSKIP(qPrintable(u"Windows made %1 the alias of %2"_s.arg(alias, entry)));
    }
#endif

    QCOMPARE(QAFileUtil::longPath(expand(path, temp.path())), expand(expected, temp.path()));
}

void TestQAFileUtilPaths::longPathOfBareFileName()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), {}, { u"REPORT~1.TXT"_s }));
    // Declared after temp and so destroyed before it: the current directory is left before the
    // temporary directory is removed.
    CurrentDirGuard currentDir;
    QVERIFY(QDir::setCurrent(temp.path()));

    // A bare name lies in the current directory and stays bare.
    QCOMPARE(QAFileUtil::longPath(u"REPORT~1.TXT"_s), u"REPORT~1.TXT"_s);
    // Cleaning drops the "./", so the result is the same bare name, and a file gets no separator
    // at the end.
    QCOMPARE(QAFileUtil::longPath(native(u"./REPORT~1.TXT"_s)), u"REPORT~1.TXT"_s);
}

void TestQAFileUtilPaths::longPathOfFileBelowDotDot()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The file lies beside "sub", and "sub" becomes the current directory, so "../REPORT~1.TXT"
    // reaches it. Joined without a separator the result would read "..REPORT~1.TXT".
    QVERIFY(makeTree(temp.path(), { u"sub"_s }, { u"REPORT~1.TXT"_s }));
    CurrentDirGuard currentDir;
    QVERIFY(QDir::setCurrent(temp.filePath(u"sub"_s)));

    // The dots keep a separator between them and the name.
    QCOMPARE(QAFileUtil::longPath(native(u"../REPORT~1.TXT"_s)), native(u"../REPORT~1.TXT"_s));
}

// Supplies main with a QCoreApplication and no GUI. The moc output is included after it because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestQAFileUtilPaths)
#include "tst_qafileutil_paths.moc"
