/*
 * Runs QAFileUtil's copying, directory and opening calls on real files in temporary directories
 * and compares what is left on disk. QtTest calls init before and cleanup after each test
 * function, and for a function with a data table once per row. init remembers the current
 * directory and turns warnings into failures, so a test that provokes one must announce it with
 * ignoreMessage before the call. The free helpers write and read files through Qt, so that a
 * result is not judged by the functions under test.
 */
#include "qautiltestsupport.h"
#include "devicenode.h"

#include <qafileutil.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Returns a marker text when the file does not open. An empty result would look the same as an
// empty file and let the empty-source row of copyFile pass without a destination.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return file.readAll();
}

// WriteOnly truncates an existing file, which copyFileThatCannotBeWrittenFails needs when it
// empties its source. A short write counts as failure, and the file is closed when the function
// returns.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Hidden and system entries are included so that leftovers such as .hidden show up. Sorting by
// name lets callers compare with a fixed list. A missing directory gives an empty list too, so
// callers that must tell the two apart also check existence.
QStringList entriesOf(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                QDir::Name);
}

// The name as the 8-bit calls can carry it: on Windows a character outside
// the ANSI code page becomes "_" (those calls cannot name it); elsewhere the
// local encoding is UTF-8 and holds every name.
QString eightBitName(const QString &wanted)
{
#ifdef _WIN32
    // A character is kept only if it survives the way to the local encoding and back. The
    // replacement is made per QChar, so a character stored as a surrogate pair becomes two
    // underscores.
    QString name;
    for (const QChar c : wanted)
        name += QString::fromLocal8Bit(QString(c).toLocal8Bit()) == QString(c) ? c : QLatin1Char('_');
    return name;
#else
    return wanted;
#endif
}

QString sep()
{
    return QString(QDir::separator());
}

} // namespace

class TestQAFileUtilFileOps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void copyFile_data();
    void copyFile();
    void copyFileWithMissingSourceKeepsDestination();
    void copyFileToUnopenableDestination();
    void copyFileThatCannotBeWrittenFails();
    void copyFileOfADirectoryFails();

    void mkdir_data();
    void mkdir();
    void mkdirOfAbsolutePathIgnoresCurrentDirectory();
    void mkdirOfExistingPathCreatesNothing();

    void removeDirectoryRemovesTree();
    void removeDirectoryOfMissingDirectory();
    void removeDirectoryOfPlainFile();
    void removeDirectoryDeletesLinksAsLinks();
    void removeDirectoryOfLinkDeletesOnlyTheLink();
    void removeDirectoryStopsAtDirectoryThatStays();
    void removeDirectoryStopsAtFileThatCannotBeDeleted();

    void fopenWithEmptyName();
    void fopenWritesAndReadsUnicodeNames();
    void fopenOfMissingFileForReading();
    void openWithEmptyName();
    void openCreatesReadOnlyFile();
    void openReadsExistingUnicodeName();
    void openOfMissingFileWithoutCreate();

private:
    // QtTest uses one object for all tests, so the guard is created anew for each of them. A plain
    // member would save the directory just once, at construction.
    std::unique_ptr<CurrentDirGuard> currentDir;
};

void TestQAFileUtilFileOps::init()
{
    currentDir = std::make_unique<CurrentDirGuard>();
    // The setting holds for the running test only and therefore has to be repeated here. It also
    // makes silence part of the contract: a call that should fail quietly fails its test if it
    // warns.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void TestQAFileUtilFileOps::cleanup()
{
    // Runs after the test function has returned, when its local QTemporaryDir is already gone.
    // Tests that enter their temporary directory therefore need a guard of their own.
    currentDir.reset();
}

// ---- copyFile

void TestQAFileUtilFileOps::copyFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("destinationName");

    QByteArray large;
    // The term i / 256 shifts each block of 256 bytes by one against the block before: byte 0 is
    // 0, while byte 256 is 1792 + 1, which is 1 in the low byte. Swapped or repeated blocks of
    // that size thus show up. The pattern repeats after 65536 bytes.
    for (int i = 0; i < 200000; ++i)
        large.append(char(i * 7 + i / 256));

    QTest::newRow("empty source gives empty destination") << QByteArray() << "src" << "dst";
    // The explicit length keeps the zero byte in the middle, where a C string would end. It counts
    // ten written characters and the literal's terminating zero as the eleventh.
    QTest::newRow("carriage returns, line feeds and zero bytes unchanged")
            << QByteArray("a\r\nb\0c\r\n\n\r", 11) << "src" << "dst";
    QTest::newRow("larger than one read") << large << "src" << "dst";
    QTest::newRow("names with spaces and non-ASCII") << QByteArray("payload") << "Grüße src" << "日本 dst";
}

void TestQAFileUtilFileOps::copyFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sourceName);
    QFETCH(QString, destinationName);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString source = temp.filePath(eightBitName(sourceName));
    const QString destination = temp.filePath(eightBitName(destinationName));
    QVERIFY(writeFile(source, content));
    // A longer destination is truncated first.
    QVERIFY(writeFile(destination, QByteArray(300000, 'x')));

    QVERIFY(QAFileUtil::copyFile(source, destination));
    // The old destination of 300000 bytes is longer than the largest source of 200000, so bytes
    // left from it would make this comparison fail.
    QCOMPARE(readAll(destination), content);
    QCOMPARE(readAll(source), content);
}

void TestQAFileUtilFileOps::copyFileWithMissingSourceKeepsDestination()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString destination = temp.filePath(u"dst"_s);
    QVERIFY(writeFile(destination, "keep me"));

    // The source has to be opened before the destination is touched. In the other order the
    // existing file would be emptied here, and the second call would leave an empty file named
    // new.
    QVERIFY(!QAFileUtil::copyFile(temp.filePath(u"missing"_s), destination));
    QCOMPARE(readAll(destination), QByteArray("keep me"));
    QVERIFY(!QAFileUtil::copyFile(temp.filePath(u"missing"_s), temp.filePath(u"new"_s)));
    QVERIFY(!QFileInfo::exists(temp.filePath(u"new"_s)));
}

void TestQAFileUtilFileOps::copyFileToUnopenableDestination()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString source = temp.filePath(u"src"_s);
    QVERIFY(writeFile(source, "data"));

    // The first destination lies in a directory that does not exist, the second is itself a
    // directory. copyFile neither makes missing parents nor picks a file name inside a directory.
    QVERIFY(!QAFileUtil::copyFile(source, temp.filePath(u"no/such/dir/dst"_s)));
    QVERIFY(!QAFileUtil::copyFile(source, temp.path()));
    QCOMPARE(readAll(source), QByteArray("data"));
}

void TestQAFileUtilFileOps::copyFileThatCannotBeWrittenFails()
{
    // A full device of the test's own opens like any file and fails every
    // write with ENOSPC.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString device = temp.filePath(u"full"_s);
    // A non-empty text is the reason why the device could not be made, and the test is then
    // skipped, not failed.
    if (const QString why = testsupport::makeFullDevice(device); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString source = temp.filePath(u"src"_s);
    QVERIFY(writeFile(source, QByteArray(100000, 'z')));

    // Both files open without trouble here, so the result must come from the writes themselves.
    QVERIFY(!QAFileUtil::copyFile(source, device));
    // An empty source writes nothing, so nothing can fail.
    QVERIFY(writeFile(source, QByteArray()));
    QVERIFY(QAFileUtil::copyFile(source, device));
    // The path must still name the device. A copy that deleted the destination and made a regular
    // file in its place would pass the check above but fail this one.
    QVERIFY(testsupport::isCharacterDevice(device));
}

void TestQAFileUtilFileOps::copyFileOfADirectoryFails()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir().mkpath(temp.filePath(u"dir"_s)));

    // On POSIX systems a directory can be opened for reading and only the read fails, with EISDIR.
    // A copy that checks just the opening, or takes a failed read for the end of the file, would
    // report success.
    QVERIFY(!QAFileUtil::copyFile(temp.filePath(u"dir"_s), temp.filePath(u"dst"_s)));
}

// ---- mkdir

void TestQAFileUtilFileOps::mkdir_data()
{
    // The paths in directories, files, existAfter and absentAfter are relative to the temporary
    // directory. The last two are checked as directories, so a plain file of that name counts as
    // absent.
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("path"); // "@" is the temporary directory, also the current one
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("existAfter");
    QTest::addColumn<QStringList>("absentAfter");

    QTest::newRow("nested relative path below the current directory")
            << QStringList{} << QStringList{} << "a/b/c" << true << QStringList{ u"a/b/c"_s } << QStringList{};
    QTest::newRow("nested absolute path") << QStringList{} << QStringList{} << "@/x/y/z" << true
                                          << QStringList{ u"x/y/z"_s } << QStringList{};
    QTest::newRow("some parts exist") << QStringList{ u"a"_s } << QStringList{} << "@/a/b" << true
                                      << QStringList{ u"a/b"_s } << QStringList{};
    QTest::newRow("doubled and trailing separators") << QStringList{} << QStringList{} << "a//b///c/" << true
                                                     << QStringList{ u"a/b/c"_s } << QStringList{};
    // The parts are made one after the other, not simplified first: a is created, the dot-dot
    // leads back out of it, and b is made beside it. Simplifying the path would leave only b.
    QTest::newRow("dot-dot parts") << QStringList{} << QStringList{} << "a/../b" << true
                                   << QStringList{ u"a"_s, u"b"_s } << QStringList{};
    // With no part to make there is nothing to fail, so an empty path succeeds, as does one of
    // separators only in the next row.
    QTest::newRow("empty path") << QStringList{} << QStringList{} << "" << true << QStringList{}
                                << QStringList{};
    QTest::newRow("only separators") << QStringList{} << QStringList{} << "///" << true << QStringList{}
                                     << QStringList{};
    QTest::newRow("a part names a plain file") << QStringList{ u"a"_s } << QStringList{ u"a/f"_s } << "@/a/f/g" << false
                                               << QStringList{ u"a"_s } << QStringList{ u"a/f/g"_s };
    // The path makes a and a/b, climbs back to the start with two dot-dots, and fails at f, which
    // is a plain file. Nothing is rolled back, so a/b is still there afterwards.
    QTest::newRow("directories made before the failure stay")
            << QStringList{} << QStringList{ u"f"_s } << "a/b/../../f/c" << false << QStringList{ u"a/b"_s }
            << QStringList{ u"f/c"_s };
    // It is not enough that the last name exists: it has to be a directory.
    QTest::newRow("last part names a plain file") << QStringList{} << QStringList{ u"f"_s } << "f" << false
                                                  << QStringList{} << QStringList{};
}

void TestQAFileUtilFileOps::mkdir()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QFETCH(QStringList, existAfter);
    QFETCH(QStringList, absentAfter);
    QTemporaryDir temp;
    // Declared after temp and therefore destroyed before it, which restores the old directory
    // before the temporary one is removed. The guard made in init would come too late for that.
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory
    QVERIFY(temp.isValid());
    for (const QString &dir : directories)
        QVERIFY(QDir().mkpath(temp.filePath(dir)));
    for (const QString &file : files)
        QVERIFY(writeFile(temp.filePath(file), "file"));
    QVERIFY(QDir::setCurrent(temp.path()));

    // The placeholder is replaced first, so that the separators of the temporary path are
    // converted along with those of the table entry.
    QCOMPARE(QAFileUtil::mkdir(native(QString(path).replace(u'@', temp.path()))), expected);
    for (const QString &dir : existAfter)
        QVERIFY2(QFileInfo(temp.filePath(dir)).isDir(), qPrintable(dir));
    for (const QString &dir : absentAfter)
        QVERIFY2(!QFileInfo(temp.filePath(dir)).isDir(), qPrintable(dir));
    // A plain file that stood in the way must keep its content, whether the call failed at it or
    // never reached it.
    for (const QString &file : files)
        QCOMPARE(readAll(temp.filePath(file)), QByteArray("file"));
}

void TestQAFileUtilFileOps::mkdirOfAbsolutePathIgnoresCurrentDirectory()
{
    QTemporaryDir target;
    QTemporaryDir elsewhere;
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory
    QVERIFY(target.isValid() && elsewhere.isValid());
    QVERIFY(QDir::setCurrent(elsewhere.path()));

    const QString path = target.path() + sep() + QLatin1String("one") + sep() + QLatin1String("two");
    QVERIFY(QAFileUtil::mkdir(path));
    QVERIFY(QFileInfo(path).isDir());
    // If the leading separator were lost, the parts would be made below the current directory and
    // appear in this list.
    QCOMPARE(entriesOf(elsewhere.path()), QStringList());
}

void TestQAFileUtilFileOps::mkdirOfExistingPathCreatesNothing()
{
    QTemporaryDir temp;
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory
    QVERIFY(temp.isValid());
    QVERIFY(QDir().mkpath(temp.filePath(u"a/b"_s)));
    const QStringList before = entriesOf(temp.path());
    QVERIFY(QDir::setCurrent(temp.path()));

    // The same existing directory is given once as an absolute and once as a relative path. Both
    // succeed, and the lists below show that no level gained an entry.
    QVERIFY(QAFileUtil::mkdir(temp.filePath(u"a/b"_s)));
    QVERIFY(QAFileUtil::mkdir(native(u"a/b"_s)));
    QCOMPARE(entriesOf(temp.path()), before);
    QCOMPARE(entriesOf(temp.filePath(u"a"_s)), QStringList{ u"b"_s });
    QCOMPARE(entriesOf(temp.filePath(u"a/b"_s)), QStringList());
}

// ---- removeDirectory

void TestQAFileUtilFileOps::removeDirectoryRemovesTree()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString tree = temp.filePath(u"tree"_s);
    QVERIFY(QDir().mkpath(tree + QLatin1String("/a/b/c")));
    QVERIFY(QDir().mkpath(tree + QLatin1String("/empty")));
    QVERIFY(writeFile(tree + QLatin1String("/top.txt"), "1"));
    // The explicit length is needed because the content begins with a zero byte.
    QVERIFY(writeFile(tree + QLatin1String("/a/mid.bin"), QByteArray("\0\1", 2)));
    QVERIFY(writeFile(tree + QLatin1String("/a/b/c/deep"), "3"));
    QVERIFY(writeFile(tree + QLatin1String("/") + eightBitName(u"Grüße 日本"_s), "4"));

    QVERIFY(QAFileUtil::removeDirectory(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(entriesOf(temp.path()), QStringList());

    // The second round removes a directory that has no entries, under the same path as before.
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(QAFileUtil::removeDirectory(tree));
    QVERIFY(!QFileInfo::exists(tree));
}

void TestQAFileUtilFileOps::removeDirectoryOfMissingDirectory()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // No warning is announced, so the call has to report the missing directory by its result
    // alone.
    QVERIFY(!QAFileUtil::removeDirectory(temp.filePath(u"missing"_s)));
}

void TestQAFileUtilFileOps::removeDirectoryOfPlainFile()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString file = temp.filePath(u"plain"_s);
    QVERIFY(writeFile(file, "stays"));

    // The argument itself must be a directory. Removing a plain file as if it were an entry of a
    // tree would delete it.
    QVERIFY(!QAFileUtil::removeDirectory(file));
    QCOMPARE(readAll(file), QByteArray("stays"));
}

void TestQAFileUtilFileOps::removeDirectoryDeletesLinksAsLinks()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString outside = temp.filePath(u"outside"_s);
    QVERIFY(QDir().mkpath(outside + QLatin1String("/inner")));
    QVERIFY(writeFile(outside + QLatin1String("/precious"), "keep"));
    QVERIFY(writeFile(outside + QLatin1String("/inner/deeper"), "keep too"));
    QVERIFY(writeFile(temp.filePath(u"lone-file"_s), "keep as well"));

    const QString tree = temp.filePath(u"tree"_s);
    QVERIFY(QDir().mkpath(tree + QLatin1String("/sub")));
    // There is a directory link at the top, one a level deeper and a link to a file. A removal
    // that descended into a linked directory would delete precious and inner/deeper, which the
    // checks at the end look for.
    QVERIFY(QFile::link(outside, tree + QLatin1String("/dirlink")));
    QVERIFY(QFile::link(outside, tree + QLatin1String("/sub/deeplink")));
    QVERIFY(QFile::link(temp.filePath(u"lone-file"_s), tree + QLatin1String("/filelink")));

    QVERIFY(QAFileUtil::removeDirectory(tree));
    // The directories can go only when they are empty, so this also shows that the links
    // themselves were deleted.
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(entriesOf(outside), (QStringList{ u"inner"_s, u"precious"_s }));
    QCOMPARE(readAll(outside + QLatin1String("/precious")), QByteArray("keep"));
    QCOMPARE(readAll(outside + QLatin1String("/inner/deeper")), QByteArray("keep too"));
    QCOMPARE(readAll(temp.filePath(u"lone-file"_s)), QByteArray("keep as well"));
}

void TestQAFileUtilFileOps::removeDirectoryOfLinkDeletesOnlyTheLink()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString target = temp.filePath(u"target"_s);
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeFile(target + QLatin1String("/precious"), "keep"));
    const QString link = temp.filePath(u"link"_s);
#ifdef _WIN32
    QSKIP("QFile::link makes a shell shortcut on Windows, which is a plain file");
#endif
    QVERIFY(QFile::link(target, link));

    QVERIFY(QAFileUtil::removeDirectory(link));
    // Both checks are needed: exists() follows a link and is false for one whose target is gone,
    // while isSymLink() looks at the link itself.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
    QCOMPARE(readAll(target + QLatin1String("/precious")), QByteArray("keep"));
}

void TestQAFileUtilFileOps::removeDirectoryStopsAtDirectoryThatStays()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString tree = temp.filePath(u"tree"_s);
    // Listing order: a, sub, z. The hidden entry is never listed, so sub
    // is emptied of the rest but stays, and z is not reached.
    QVERIFY(QDir().mkpath(tree + QLatin1String("/sub")));
    QVERIFY(writeFile(tree + QLatin1String("/a"), "a"));
    QVERIFY(writeFile(tree + QLatin1String("/sub/.hidden"), "h"));
    QVERIFY(writeFile(tree + QLatin1String("/sub/visible"), "v"));
    QVERIFY(writeFile(tree + QLatin1String("/z"), "z"));

    const QString sub = QFileInfo(tree + QLatin1String("/sub")).absoluteFilePath();
    // The warning must be announced before the call and match in full, with the absolute path of
    // sub. An announced message that never arrives also fails the test.
    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("Unable to delete directory: ") + sub).toLocal8Bit().constData());
    QVERIFY(!QAFileUtil::removeDirectory(tree));
    // Only a is gone. That z is still there shows that the failure in sub ended the work on the
    // parent as well.
    QCOMPARE(entriesOf(tree), (QStringList{ u"sub"_s, u"z"_s }));
    QCOMPARE(entriesOf(tree + QLatin1String("/sub")), QStringList{ u".hidden"_s });

    // Removing the directory itself fails without a trace.
    QVERIFY(!QAFileUtil::removeDirectory(sub));
    QCOMPARE(entriesOf(tree + QLatin1String("/sub")), QStringList{ u".hidden"_s });
}

void TestQAFileUtilFileOps::removeDirectoryStopsAtFileThatCannotBeDeleted()
{
    // A file whose full path is longer than the system accepts cannot be
    // deleted by that path, whoever runs the test. It is made and deleted
    // by a short name relative to its directory.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory
#ifdef _WIN32
    // An 8-bit name reaches MAX_PATH (260) long before PATH_MAX: the files
    // beside the long one stay below it.
    constexpr int treeLength = 150;
    constexpr int levelLength = 150;
#else
    // Each level adds 201 characters, so the loop below ends with a path of 3850 to 4050. With
    // /a-first it has at most 4058 and still fits the 4096 of Linux's PATH_MAX, while a separator
    // and the long name bring it to at least 4101.
    constexpr int treeLength = 3850;
    constexpr int levelLength = 200;
#endif
    const QString tree = QFileInfo(temp.filePath(u"tree"_s)).absoluteFilePath();
    QStringList levels;
    QString deep = tree;
    while (deep.size() < treeLength) {
        deep += QLatin1Char('/') + QString(levelLength, QLatin1Char('d'));
        // Prepending puts the deepest directory first. The top directory is not in the list,
        // because the directory given to removeDirectory fails without a warning of its own.
        levels.prepend(deep);
    }
    QVERIFY(QDir().mkpath(deep));
    const QString longName(250, QLatin1Char('m'));
    // Runs on every way out, including a failed check, and before temp is destroyed. It enters the
    // deep directory to delete the file by its short name, then steps back out so that the
    // directories can be removed.
    const auto removeLongFile = qScopeGuard([&] {
        if (QDir::setCurrent(deep))
            QFile::remove(longName);
        QDir::setCurrent(temp.path());
    });
    // The names that follow are relative to this directory. The long one could not be created by
    // its full path either.
    QVERIFY(QDir::setCurrent(deep));
    QVERIFY(writeFile(u"a-first"_s, "gone"));
    // The three names sort as a-first, the long one, z-last, so the failure falls between an entry
    // that can be deleted and one that must not be reached.
    QVERIFY(writeFile(longName, "stays"));
    QVERIFY(writeFile(u"z-last"_s, "stays"));
    QVERIFY(writeFile(tree + QLatin1String("/zz-after"), "stays"));

    QTest::ignoreMessage(QtWarningMsg,
                         (QLatin1String("Unable to delete file: ") + deep + QLatin1String("/") + longName)
                                 .toLocal8Bit()
                                 .constData());
    // Each directory above the long file stays non-empty and gives one warning, so one is
    // announced per level.
    for (const QString &level : levels)
        QTest::ignoreMessage(QtWarningMsg,
                             (QLatin1String("Unable to delete directory: ") + level).toLocal8Bit().constData());
    QVERIFY(!QAFileUtil::removeDirectory(tree));

    // The first entry went; the one that failed and all after it stay.
    QCOMPARE(entriesOf(u"."_s), (QStringList{ longName, u"z-last"_s }));
    // The file beside the first level sorts after it and must survive, which shows that the
    // failure is passed up through all levels.
    QCOMPARE(entriesOf(tree), (QStringList{ QString(levelLength, QLatin1Char('d')), u"zz-after"_s }));
}

// ---- fopen and open

void TestQAFileUtilFileOps::fopenWithEmptyName()
{
    QCOMPARE(QAFileUtil::fopen(QString(), "r"), nullptr);
    // The empty name is refused even in a mode that creates files.
    QCOMPARE(QAFileUtil::fopen(u""_s, "w"), nullptr);
}

void TestQAFileUtilFileOps::fopenWritesAndReadsUnicodeNames()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(u"Grüße 日本 ✓.bin"_s);
    // The length of 14 takes in the zero byte and leaves out the literal's terminating one. The b
    // in the modes keeps the line ends from being translated.
    const QByteArray content("one\r\ntwo\0three", 14);

    std::FILE *out = QAFileUtil::fopen(name, "wb");
    QVERIFY(out != nullptr);
    QCOMPARE(std::fwrite(content.constData(), 1, size_t(content.size()), out), size_t(content.size()));
    QCOMPARE(std::fclose(out), 0);
    QCOMPARE(readAll(name), content);

    // Appending shows that the mode reaches the C library unchanged: had the file been truncated,
    // only the exclamation mark would be read back.
    std::FILE *append = QAFileUtil::fopen(name, "ab");
    QVERIFY(append != nullptr);
    QCOMPARE(std::fputs("!", append) >= 0, true);
    QCOMPARE(std::fclose(append), 0);

    std::FILE *in = QAFileUtil::fopen(name, "rb");
    QVERIFY(in != nullptr);
    char buffer[64] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer, in);
    std::fclose(in);
    QCOMPARE(QByteArray(buffer, int(got)), content + "!");
}

void TestQAFileUtilFileOps::fopenOfMissingFileForReading()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Successful calls do not reset errno, so it is cleared first. The value must also survive
    // until fopen returns to its caller.
    errno = 0;
    QCOMPARE(QAFileUtil::fopen(temp.filePath(u"missing"_s), "r"), nullptr);
    QCOMPARE(errno, ENOENT);
}

void TestQAFileUtilFileOps::openWithEmptyName()
{
    QCOMPARE(QAFileUtil::open(QString(), O_RDONLY), -1);
    QCOMPARE(QAFileUtil::open(u""_s, O_CREAT | O_WRONLY), -1);
}

void TestQAFileUtilFileOps::openCreatesReadOnlyFile()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(u"créé.dat"_s);

    // No permissions are passed although the file is created. The check of the mode at the end
    // shows which ones open supplies.
    const int fd = QAFileUtil::open(name, O_CREAT | O_WRONLY | O_TRUNC);
    QVERIFY(fd >= 0);
    // The descriptor itself may write; the file is read-only once closed.
    QCOMPARE(::write(fd, "abc", 3), ssize_t(3));
    QCOMPARE(::close(fd), 0);
    QCOMPARE(readAll(name), QByteArray("abc"));

    // The mask can be read only by setting it, so it is set to zero and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &status), 0);
    // The mask takes bits away from 0444: with 022 all of them remain, with 027 the result is
    // 0440.
    QCOMPARE(status.st_mode & 07777, mode_t(0444) & ~mask);
}

void TestQAFileUtilFileOps::openReadsExistingUnicodeName()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(u"日本語 name.txt"_s);
    QVERIFY(writeFile(name, "contents"));

    const int fd = QAFileUtil::open(name, O_RDONLY);
    QVERIFY(fd >= 0);
    char buffer[32] = {};
    // A failed read gives -1, for which QByteArray takes the length of the zero-filled buffer, so
    // the comparison fails with an empty text.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("contents"));
}

void TestQAFileUtilFileOps::openOfMissingFileWithoutCreate()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    errno = 0;
    QCOMPARE(QAFileUtil::open(temp.filePath(u"missing"_s), O_RDONLY), -1);
    QCOMPARE(errno, ENOENT);
    // Without O_CREAT the failed call must not leave a file behind.
    QVERIFY(!QFileInfo::exists(temp.filePath(u"missing"_s)));
}

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestQAFileUtilFileOps)
#include "tst_qafileutil_fileops.moc"
