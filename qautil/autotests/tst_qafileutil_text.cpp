/*
 * Checks the QAFileUtil functions that only work on text: cleaning and splitting paths, making one
 * path relative to another, turning names into file names, and writing Perl assignments. Most
 * cases compare the result of a call with the text in the row. The last case goes further: it
 * writes a script with perlPath and perlString, has a real perl load it, and compares the bytes
 * that perl prints with the value that went in.
 */
#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Paths in the tables are written with "/" and turned into native ones.
QString n(const char *path)
{
    return native(QString::fromUtf8(path));
}

} // namespace

class TestQAFileUtilText : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void cleanDirPath_data();
    void cleanDirPath();
    void pathToStringList_data();
    void pathToStringList();
    void pathToStringListReplacesTheList();
    void absPathToRelative_data();
    void absPathToRelative();
    void generateFilename_data();
    void generateFilename();
    void perlDirPath_data();
    void perlDirPath();

    void perlLines_data();
    void perlLines();
    void perlReadsBackWhatWasWritten_data();
    void perlReadsBackWhatWasWritten();
};

void TestQAFileUtilText::init()
{
    // None of these functions traces.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void TestQAFileUtilText::cleanDirPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("already clean") << n("/a/b") << n("/a/b");
    QTest::newRow("redundant separators") << n("/a//b///c") << n("/a/b/c");
    QTest::newRow("dot parts") << n("./a/./b/.") << n("a/b");
    QTest::newRow("resolvable dot-dot") << n("/a/b/../c") << n("/a/c");
    // "a/.." cancels out, which leaves "../../b". The two remaining dot-dot parts have no name
    // before them and must stay.
    QTest::newRow("leading dot-dot kept") << n("../a/../../b") << n("../../b");
    QTest::newRow("trailing separator dropped") << n("/a/b/") << n("/a/b");
    // The root is the exception to the row above: without its separator nothing would be left of
    // it.
    QTest::newRow("root stays") << n("/") << n("/");
    QTest::newRow("empty stays empty") << u""_s << u""_s;
}

void TestQAFileUtilText::cleanDirPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(QAFileUtil::cleanDirPath(path), expected);
}

void TestQAFileUtilText::pathToStringList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("absolute") << n("/a/b/c") << QStringList{ u"a"_s, u"b"_s, u"c"_s };
    // Separators in a row or at either end yield no empty parts.
    QTest::newRow("leading, trailing and doubled separators") << n("//a//b/") << QStringList{ u"a"_s, u"b"_s };
    // Splitting does not clean: "./a/../b" gives four parts, where cleaning would reduce it to
    // "b".
    QTest::newRow("relative with dots kept") << n("./a/../b") << QStringList{ u"."_s, u"a"_s, u".."_s, u"b"_s };
    QTest::newRow("only separators") << n("///") << QStringList{};
    QTest::newRow("empty") << u""_s << QStringList{};
    QTest::newRow("single name") << u"file.txt"_s << QStringList{ u"file.txt"_s };
}

void TestQAFileUtilText::pathToStringList()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    QStringList parts;
    QAFileUtil::pathToStringList(path, parts);
    QCOMPARE(parts, expected);
}

// The list is an output argument. It is passed in filled, to show that old entries are dropped and
// not added to.
void TestQAFileUtilText::pathToStringListReplacesTheList()
{
    QStringList parts{ u"old"_s, u"entries"_s };
    QAFileUtil::pathToStringList(n("/x/y"), parts);
    // The extra parentheses are needed because the preprocessor would otherwise take the comma
    // inside the braces as one between macro arguments.
    QCOMPARE(parts, (QStringList{ u"x"_s, u"y"_s }));
    // A path without parts must empty the list too, not leave the result of the previous call in
    // it.
    QAFileUtil::pathToStringList(QString(), parts);
    QCOMPARE(parts, QStringList{});
}

// The shared leading parts are dropped, each part left in the base becomes one "..", and the rest
// of the target follows. From "C:/a/b" to "C:/a/c/d" the shared parts are "C:" and "a"; "b" is
// left in the base, so the result is "../c/d". If nothing is left in the base, the result starts
// with "./".
void TestQAFileUtilText::absPathToRelative_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sibling branch") << n("C:/a/b") << n("C:/a/c/d") << n("../c/d");
    QTest::newRow("base is an ancestor") << n("C:/a") << n("C:/a/x/y") << n("./x/y");
    // "C:" matches "c:" and "a" matches "A", so both parts count as shared and only "x" is left.
    QTest::newRow("case ignored, target's case kept") << n("C:/a") << n("c:/A/x") << n("./x");
    QTest::newRow("target is an ancestor: no trailing separator") << n("C:/a/b/c") << n("C:/a") << n("../..");
    QTest::newRow("equal paths") << n("/usr/share") << n("/usr/share") << u"."_s;
    QTest::newRow("equal but for separators and case") << n("/Usr//Share/") << n("/usr/share") << u"."_s;
    // The very first parts differ, so no relative path can lead from one to the other.
    QTest::newRow("different drives: target unchanged") << n("C:/a") << n("D:/a") << n("D:/a");
    QTest::newRow("different first part: target unchanged") << n("/home/u") << n("/opt/p") << n("/opt/p");
    QTest::newRow("empty base: target unchanged") << u""_s << n("/a/b") << n("/a/b");
    QTest::newRow("empty target: target unchanged") << n("/a/b") << u""_s << u""_s;
    // "/" and the empty text both split into no parts and so count as equal. The two rows before
    // have parts on one side only, so nothing is shared and the target comes back.
    QTest::newRow("both without parts") << n("/") << u""_s << u"."_s;
    QTest::newRow("dot-dot climbing several levels")
            << n("/p/q/r/s") << n("/p/x") << n("../../../x");
    QTest::newRow("target's own case in the tail") << n("/Root/A") << n("/root/a/MiXed/Case") << n("./MiXed/Case");
    // Only the forward slashes are exchanged for the native separator. On POSIX "a\b" is then a
    // single part, while on Windows it is two. Either way the paths differ in the last part alone,
    // so one step up is enough.
    QTest::newRow("the other slash is an ordinary character")
            << u"/a\\b/c"_s.replace(u'/', QDir::separator()) << u"/a\\b/d"_s.replace(u'/', QDir::separator())
            << u"../d"_s.replace(u'/', QDir::separator());
}

void TestQAFileUtilText::absPathToRelative()
{
    QFETCH(QString, base);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    QCOMPARE(QAFileUtil::absPathToRelative(base, target), expected);
}

void TestQAFileUtilText::generateFilename_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing to replace") << "plain-name_1.txt" << "plain-name_1.txt";
    // The backslashes are doubled only for C++: the text "C:\dir/sub name:x" becomes
    // "C_\dir_sub_name_x".
    QTest::newRow("slash, colon and space replaced, backslash kept")
            << "C:\\dir/sub name:x" << "C_\\dir_sub_name_x";
    QTest::newRow("all twelve characters") << "/+*?~|,:\"'` " << "____________";
    // The length is kept: two spaces give two underscores, and so do two slashes.
    QTest::newRow("runs give one underscore each") << "a  b//c" << "a__b__c";
    QTest::newRow("other punctuation kept") << "a#b%c&d(e)[f]{g}<h>=i;j!k@l$m^n.o-p"
        << "a#b%c&d(e)[f]{g}<h>=i;j!k@l$m^n.o-p";
    QTest::newRow("non-ASCII kept") << "Grüße 日本" << "Grüße_日本";
    QTest::newRow("empty") << "" << "";
}

void TestQAFileUtilText::generateFilename()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(QAFileUtil::generateFilename(name), expected);
}

// As C++ source the rows show each backslash twice. The last one passes the three characters "C:\"
// and expects the four characters "C:\\".
void TestQAFileUtilText::perlDirPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty gives empty") << "" << "";
    QTest::newRow("windows path") << "C:\\Prod\\lib" << "C:\\\\Prod\\\\lib";
    QTest::newRow("two adjacent backslashes become four") << "a\\\\b" << "a\\\\\\\\b";
    // The single quote is left alone here, so the result alone is not ready to stand between
    // single quotes. perlPath and perlString escape the quote as well.
    QTest::newRow("slashes and quotes untouched") << "/opt/it's" << "/opt/it's";
    QTest::newRow("trailing backslash") << "C:\\" << "C:\\\\";
}

void TestQAFileUtilText::perlDirPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString actual = QAFileUtil::perlDirPath(path);
    QCOMPARE(actual, expected);
    QVERIFY(!actual.isNull());
    // A null path must give an empty text that is not null. QCOMPARE treats the two as equal, so
    // isNull has to be asked.
    QVERIFY(!QAFileUtil::perlDirPath(QString()).isNull());
}

void TestQAFileUtilText::perlLines_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("pathLine");
    QTest::addColumn<QString>("stringLine");

    QTest::newRow("empty value") << "" << "$v='';\n" << "$v='';\n";
    QTest::newRow("plain") << "/opt/prod" << "$v='/opt/prod';\n" << "$v='/opt/prod';\n";
    QTest::newRow("backslashes doubled") << "C:\\Prod" << "$v='C:\\\\Prod';\n" << "$v='C:\\\\Prod';\n";
    QTest::newRow("single quote escaped") << "it's" << "$v='it\\'s';\n" << "$v='it\\'s';\n";
    // The value a\'b must become a\\\'b: the backslash is doubled and the quote gets one of its
    // own. Escaping the quote first and doubling afterwards would give a\\\\'b, where the quote
    // ends the Perl string too early.
    QTest::newRow("backslash before quote") << "a\\'b" << "$v='a\\\\\\'b';\n" << "$v='a\\\\\\'b';\n";
    // Perl replaces no variables between single quotes, so "$x" and "@y" need no escape.
    QTest::newRow("double quotes and dollars as they are")
            << "\"$x\" @y" << "$v='\"$x\" @y';\n" << "$v='\"$x\" @y';\n";
}

void TestQAFileUtilText::perlLines()
{
    QFETCH(QString, value);
    QFETCH(QString, pathLine);
    QFETCH(QString, stringLine);

    QString written;
    QTextStream stream(&written);
    QAFileUtil::perlPath(stream, "v", value);
    stream.flush();
    QCOMPARE(written, pathLine);

    // The stream goes on appending to the same string, so the first line has to be removed before
    // the second is compared.
    written.clear();
    QAFileUtil::perlString(stream, "v", value);
    stream.flush();
    QCOMPARE(written, stringLine);
}

void TestQAFileUtilText::perlReadsBackWhatWasWritten_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("empty") << "";
    QTest::newRow("windows path") << "C:\\Program Files\\Kalpa\\lib\\perl";
    // If it were not doubled, the last backslash would escape the closing quote and the Perl
    // string would not end there.
    QTest::newRow("trailing backslash") << "C:\\dir\\";
    // Between single quotes Perl reads two backslashes as one, so a value written without doubling
    // would lose a character.
    QTest::newRow("two trailing backslashes") << "x\\\\";
    QTest::newRow("single quotes") << "it's 'quoted'";
    QTest::newRow("backslash before quote") << "a\\'b\\\\'c";
    QTest::newRow("quote at the end") << "end'";
    QTest::newRow("double quotes and sigils") << "\"$HOME\" @ARGV %ENV";
    QTest::newRow("perl escapes stay literal") << "\\n\\t\\x41\\0";
    // A single-quoted Perl string may run over several lines, so the break is written as it is.
    QTest::newRow("line break inside") << "first\nsecond";
    QTest::newRow("non-ASCII") << "Grüße/日本\\ü";
}

void TestQAFileUtilText::perlReadsBackWhatWasWritten()
{
    QFETCH(QString, value);
    const QString perl = QStandardPaths::findExecutable(u"perl"_s);
#ifdef _WIN32
    // Windows comes without Perl (and Wine cannot start the host's): the
    // read-back runs where a perl is on the PATH, and always in the POSIX build.
    if (perl.isEmpty())
        QSKIP("no perl on the PATH to read back the written lines");
#endif
    QVERIFY2(!perl.isEmpty(), "perl is needed to read back the written lines");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());

    const QString script = temp.filePath(u"lines.pl"_s);
    {
        // The inner block ends before perl starts. The stream is destroyed first and hands its
        // buffered text to the file, which then closes; without this perl could read an incomplete
        // script.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QTextStream stream(&file);
        QAFileUtil::perlPath(stream, "fromPath", value);
        QAFileUtil::perlString(stream, "fromString", value);
        stream << "1;\n";
    }

    // Each variable is printed on its own, framed so that nothing is lost.
    const QString reader =
            u"do $ARGV[0]; die $@ if $@; die \"cannot read: $!\" unless defined $fromString;"
            u" binmode STDOUT; print \"<$fromPath>\\0<$fromString>\";"_s;
    QProcess process;
    // The arguments are passed as a list, so no shell gets to interpret the quotes and dollar
    // signs in the reader.
    process.start(perl, { u"-e"_s, reader, script });
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The reader dies when the script cannot be read or parsed, or leaves $fromString undefined.
    // That shows here as a nonzero exit code, with perl's own message as the explanation.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    // The zero byte is built with an explicit length because a "\0" literal would end before it.
    // perl treats the script as plain bytes and prints them unchanged, so the UTF-8 form of the
    // value is what must come back.
    const QByteArray expected = "<" + value.toUtf8() + ">" + QByteArray(1, '\0') + "<" + value.toUtf8() + ">";
    QCOMPARE(process.readAllStandardOutput(), expected);
}

QTEST_GUILESS_MAIN(TestQAFileUtilText)
#include "tst_qafileutil_text.moc"
