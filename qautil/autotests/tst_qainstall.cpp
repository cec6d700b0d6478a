/*
 * Checks QAInstall: the directories it derives from ZIVOVIVI and VIZADOVED, the temporary and
 * application data directories, the Perl command line, and its nature as a QObject with its own
 * translation context. For each case init builds guards for the environment and the current
 * directory and removes both installation variables, so a case starts without an installation and
 * sets just what it needs. Cases that touch the disk do so in temporary directories. Expected
 * traces are announced before the call, because any other warning is a failure.
 */
#include "qautiltestsupport.h"

#include <qafileutil.h>
#include <qainstall.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Written with backslashes on each platform and appended as it is, so a POSIX result reads
// "/opt/prod\bin\intel\win32".
const QString binarySuffix = u"\\bin\\intel\\win32"_s;

QString sep()
{
    return QString(QDir::separator());
}

// Translates only in the context "QAInstall" and remembers every context
// that was asked for.
class RecordingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *,
                      int) const override
    {
        // Noted before the comparison, so that a lookup in a foreign context would show up in the
        // list as well.
        contexts.append(QString::fromLatin1(context));
        // A null string tells Qt that this translator has no translation, and the source text is
        // used if no other has one.
        if (qstrcmp(context, "QAInstall") != 0)
            return QString();
        // The brackets make a translated text differ from its source, so a result without them did
        // not pass through here.
        return u"["_s + QString::fromUtf8(sourceText) + u"]"_s;
    }
    // A translator that has loaded nothing counts as empty, and installTranslator returns false
    // for an empty one. The case below checks that return value.
    bool isEmpty() const override { return false; }

    // Mutable because translate is const in the base class but has to add to the list.
    mutable QStringList contexts;
};

} // namespace

class TestQAInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void directories_data();
    void directories();
    void subDirectoriesIgnoreEnvironment_data();
    void subDirectoriesIgnoreEnvironment();

    void binaryDir_data();
    void binaryDir();
    void binarySubDir_data();
    void binarySubDir();
    void binarySubDirWithoutEnvironmentUsesCurrentDirectory();

    void pluginsDirList_data();
    void pluginsDirList();

    void temporaryDir_data();
    void temporaryDir();

    void perlCommand_data();
    void perlCommand();

    void applicationDataCreatesOnceBelowAppData();
    void applicationDataIsAbsoluteWhateverTheCurrentDirectory();
    void applicationDataFallsBackToXdgDataHome();
    void applicationDataFallsBackToHome();
    void applicationDataThatCannotBeCreatedIsStillReturned();

    void metaObject();
    void ownedByItsParent();
    void translatesInItsOwnContext();

private:
    std::unique_ptr<EnvironmentGuard> environment;
    std::unique_ptr<CurrentDirGuard> currentDir;
};

void TestQAInstall::init()
{
    // The list names each variable that a case in this class sets or removes. A case that changes
    // another one has to add it here, or the change would carry over into later cases.
    environment = std::make_unique<EnvironmentGuard>(std::initializer_list<const char *>{
            "ZIVOVIVI", "VIZADOVED", "TEMP", "TMP", "TMPDIR", "APPDATA", "XDG_DATA_HOME", "HOME" });
    currentDir = std::make_unique<CurrentDirGuard>();
    qunsetenv("ZIVOVIVI");
    // binaryDir prefers this variable to ZIVOVIVI, so cases that set only ZIVOVIVI, such as
    // binarySubDir and perlCommand, depend on its absence.
    qunsetenv("VIZADOVED");
    // Any trace that a case does not expect is a failure.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void TestQAInstall::cleanup()
{
    currentDir.reset();
    environment.reset();
}

// A null string stands for a variable that is not set, an empty one for a variable set to nothing.
// The last column is the installation directory, from which the test puts together the paths of
// all the others.
void TestQAInstall::directories_data()
{
    QTest::addColumn<QString>("zivovivi");
    QTest::addColumn<QString>("vizadoved");
    QTest::addColumn<QString>("install");

    QTest::newRow("ZIVOVIVI only") << "/opt/prod" << QString() << "/opt/prod";
    QTest::newRow("VIZADOVED only") << QString() << "/srv/alt" << "/srv/alt";
    QTest::newRow("both set, ZIVOVIVI wins") << "/opt/prod" << "/srv/alt" << "/opt/prod";
    // With no installation the other directories start at the root: libraryDir gives "/lib" on
    // POSIX.
    QTest::newRow("neither set, from the root") << QString() << QString() << QString();
    // The parts are joined without cleaning, so libraryDir gives "/opt/prod//lib" here on POSIX.
    QTest::newRow("trailing separator doubles") << "/opt/prod/" << QString() << "/opt/prod/";
    // Being set is what counts, not having a value: the result is empty, and "/srv/alt" is not
    // used.
    QTest::newRow("ZIVOVIVI set but empty still wins") << "" << "/srv/alt" << "";
    QTest::newRow("spaces and non-ASCII kept") << "/opt/Kalpa Wörks" << QString() << "/opt/Kalpa Wörks";
}

void TestQAInstall::directories()
{
    QFETCH(QString, zivovivi);
    QFETCH(QString, vizadoved);
    QFETCH(QString, install);
#ifdef _WIN32
    if (zivovivi.isEmpty() && !zivovivi.isNull())
        QSKIP("the Windows C runtime removes a variable set to an empty value");
#endif
    setEnvironment("ZIVOVIVI", zivovivi);
    setEnvironment("VIZADOVED", vizadoved);
    const QString argv0 = u"tool.exe"_s;

    QCOMPARE(QAInstall::installDir(argv0), install);
    // QCOMPARE treats null and empty as equal. This line keeps the two apart: null when neither
    // variable is set, empty when ZIVOVIVI is set to nothing.
    QCOMPARE(QAInstall::installDir(argv0).isNull(), install.isNull());
    QCOMPARE(QAInstall::libraryDir(argv0), install + sep() + QLatin1String("lib"));
    QCOMPARE(QAInstall::pixmapDir(argv0), install + sep() + QLatin1String("lib") + sep() + QLatin1String("pixmap"));
    QCOMPARE(QAInstall::scriptsDir(argv0), install + sep() + QLatin1String("lib") + sep() + QLatin1String("scripts"));
    QCOMPARE(QAInstall::syntaxDir(argv0), install + sep() + QLatin1String("lib") + sep() + QLatin1String("syntax"));
    QCOMPARE(QAInstall::toolsDir(argv0), install + sep() + QLatin1String("lib") + sep() + QLatin1String("tools"));
    QCOMPARE(QAInstall::perlDir(argv0), install + sep() + QLatin1String("lib") + sep() + QLatin1String("perl"));
    QCOMPARE(QAInstall::exampleDir(argv0), install + sep() + QLatin1String("examples"));
    QCOMPARE(QAInstall::helpDir(argv0), install + sep() + QLatin1String("doc"));
    QCOMPARE(QAInstall::pluginsDir(argv0), install + sep() + QLatin1String("plugins"));
    QCOMPARE(QAInstall::targetDir(argv0), install + sep() + QLatin1String("targets"));
}

void TestQAInstall::subDirectoriesIgnoreEnvironment_data()
{
    QTest::addColumn<QString>("zivovivi");
    QTest::newRow("ZIVOVIVI set") << "/opt/prod";
    QTest::newRow("ZIVOVIVI unset") << QString();
}

// These names are relative to the installation directory and have no separator in front. They must
// be the same in both rows, whether an installation is set or not.
void TestQAInstall::subDirectoriesIgnoreEnvironment()
{
    QFETCH(QString, zivovivi);
    setEnvironment("ZIVOVIVI", zivovivi);

    QCOMPARE(QAInstall::librarySubDir(), u"lib"_s);
    QCOMPARE(QAInstall::localeSubDir(), native(u"lib/locale"_s));
    QCOMPARE(QAInstall::pixmapSubDir(), native(u"lib/pixmap"_s));
    QCOMPARE(QAInstall::scriptsSubDir(), native(u"lib/scripts"_s));
    QCOMPARE(QAInstall::syntaxSubDir(), native(u"lib/syntax"_s));
    QCOMPARE(QAInstall::toolsSubDir(), native(u"lib/tools"_s));
    QCOMPARE(QAInstall::exampleSubDir(), u"examples"_s);
}

// The trace names the program with ".exe" added unless it is there already, then put in capitals.
// "tool" and "tool.exe" therefore trace alike, while "tool.bat" keeps its own extension and
// becomes "TOOL.BAT.EXE".
void TestQAInstall::binaryDir_data()
{
    QTest::addColumn<QString>("argv0");
    QTest::addColumn<QString>("zivovivi");
    QTest::addColumn<QString>("vizadoved");
    QTest::addColumn<QString>("tracedProgram");
    QTest::addColumn<QString>("result");

    QTest::newRow("tool.exe traces TOOL.EXE") << "tool.exe" << "/opt/prod" << QString() << "TOOL.EXE"
                                              << u"/opt/prod"_s + binarySuffix;
    QTest::newRow("tool traces TOOL.EXE") << "tool" << "/opt/prod" << QString() << "TOOL.EXE"
                                          << u"/opt/prod"_s + binarySuffix;
    QTest::newRow("tool.bat traces TOOL.BAT.EXE") << "tool.bat" << "/opt/prod" << QString() << "TOOL.BAT.EXE"
                                                  << u"/opt/prod"_s + binarySuffix;
    // The directory part is put in capitals as well, but only in the trace. The result does not
    // depend on the program's path.
    QTest::newRow("program path upper-cased whole") << "/usr/bin/duzodi" << "/opt/prod" << QString()
                                                    << "/USR/BIN/DUZODI.EXE" << u"/opt/prod"_s + binarySuffix;
    // The order of preference is the reverse of installDir's, where ZIVOVIVI wins when both are
    // set.
    QTest::newRow("VIZADOVED preferred over ZIVOVIVI") << "tool.exe" << "/opt/prod" << "/srv/alt" << "TOOL.EXE"
                                                       << u"/srv/alt"_s + binarySuffix;
    QTest::newRow("VIZADOVED only") << "tool.exe" << QString() << "/srv/alt" << "TOOL.EXE"
                                    << u"/srv/alt"_s + binarySuffix;
    QTest::newRow("neither set: null, no trace") << "tool.exe" << QString() << QString() << QString() << QString();
}

void TestQAInstall::binaryDir()
{
    QFETCH(QString, argv0);
    QFETCH(QString, zivovivi);
    QFETCH(QString, vizadoved);
    QFETCH(QString, tracedProgram);
    QFETCH(QString, result);
    setEnvironment("ZIVOVIVI", zivovivi);
    setEnvironment("VIZADOVED", vizadoved);

    // A null result comes without a trace. Nothing is announced for that row, so a trace would
    // fail it through the filter set in init.
    if (!result.isNull()) {
        // Both lines belong to a single warning with a line break inside, so they are announced as
        // one message.
        const QString trace = u"argv0 = "_s + tracedProgram + QLatin1String("\nbinaryDir = ") + result;
        QTest::ignoreMessage(QtWarningMsg, trace.toLocal8Bit().constData());
    }
    const QString actual = QAInstall::binaryDir(argv0);
    QCOMPARE(actual, result);
    QCOMPARE(actual.isNull(), result.isNull());
}

// The result is the end of the binary directory's path, below the folder reached by climbing up to
// three levels. On POSIX "a/b/c/prod" followed by the suffix has c, b and a above it, so the climb
// ends at "a" and the result begins with "b/c/".
void TestQAInstall::binarySubDir_data()
{
    QTest::addColumn<QString>("installBelowTemp");
    QTest::addColumn<QString>("installAbsolute");
    QTest::addColumn<QString>("expected");

#ifdef _WIN32
    // Backslashes separate: the three levels are bin, intel and win32, which
    // must exist to be climbed ("bare" trees have none).
    QTest::newRow("installation tree in place") << "a/b/c/prod" << QString() << binarySuffix.mid(1);
    QTest::newRow("no binary folder: empty") << "a/b/c/bare" << QString() << u""_s;
    QTest::newRow("no level above exists: empty") << "missing/x/y" << QString() << u""_s;
#else
    // The backslashed text is one name here, so it is the last part.
    QTest::newRow("three existing levels above") << "a/b/c/prod" << QString()
                                                 << native(u"b/c/"_s) + QLatin1String("prod") + binarySuffix;
    // The folder "missing/x" above the last part does not exist, so the climb cannot begin and
    // nothing is returned.
    QTest::newRow("no level above exists: empty") << "missing/x/y" << QString() << u""_s;
    // Above the last part there is only "/", so the climb ends after one level and the result is
    // "usr\bin\intel\win32". Nothing is created for this row.
    QTest::newRow("climbing stops at the root") << QString() << "/usr"
                                                << u"usr"_s + binarySuffix;
#endif
}

void TestQAInstall::binarySubDir()
{
    QFETCH(QString, installBelowTemp);
    QFETCH(QString, installAbsolute);
    QFETCH(QString, expected);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());

    QString install = installAbsolute;
    // A null first column means that the row gives an absolute path instead, which is used as it
    // stands.
    if (!installBelowTemp.isNull()) {
        install = temp.filePath(installBelowTemp);
        if (!installBelowTemp.startsWith(QLatin1String("missing")))
            QVERIFY(QDir().mkpath(install));
#ifdef _WIN32
        if (!installBelowTemp.startsWith(QLatin1String("missing")) && !installBelowTemp.endsWith(QLatin1String("bare")))
            QVERIFY(QDir().mkpath(install + QLatin1String("/bin/intel/win32")));
        install = native(install);
#endif
    }
    qputenv("ZIVOVIVI", install.toLocal8Bit());

    // binarySubDir gets its path through binaryDir, whose trace therefore appears here too. "tool"
    // shows in it as "TOOL.EXE".
    const QString trace = u"argv0 = TOOL.EXE\nbinaryDir = "_s + install + binarySuffix;
    QTest::ignoreMessage(QtWarningMsg, trace.toLocal8Bit().constData());
    const QString actual = QAInstall::binarySubDir(u"tool"_s);
    QCOMPARE(actual, expected);
    // Even without a result the text is empty and not null, unlike that of binaryDir, which is
    // null when no variable is set.
    QVERIFY(!actual.isNull());
}

void TestQAInstall::binarySubDirWithoutEnvironmentUsesCurrentDirectory()
{
    QTemporaryDir temp;
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory
    QVERIFY(temp.isValid());
    // Four levels deep, so that the climb of three levels, to c, b and a, stays inside this tree
    // and the random name of the temporary directory does not enter the result.
    const QString deep = temp.filePath(u"a/b/c/d"_s);
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QDir::setCurrent(deep));

    // No variable: no trace, and the current directory stands in.
    QCOMPARE(QAInstall::binarySubDir(u"tool"_s), native(u"b/c/d"_s));
}

void TestQAInstall::pluginsDirList_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("sorted without regard to case, files left out")
            << QStringList{ u"plugins/b"_s, u"plugins/A"_s } << QStringList{ u"plugins/c.txt"_s }
            << QStringList{ u"A"_s, u"b"_s };
    QTest::newRow("hidden directories not listed")
            << QStringList{ u"plugins/.hidden"_s, u"plugins/one"_s } << QStringList{} << QStringList{ u"one"_s };
    QTest::newRow("empty plugins directory") << QStringList{ u"plugins"_s } << QStringList{} << QStringList{};
    // A missing directory and an empty one give the same answer, an empty list, and neither leaves
    // a trace.
    QTest::newRow("no plugins directory") << QStringList{} << QStringList{} << QStringList{};
}

void TestQAInstall::pluginsDirList()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), directories, files));
    qputenv("ZIVOVIVI", temp.path().toLocal8Bit());

    QStringList expectedPaths;
    for (const QString &name : expected) {
        // The list holds full paths, not bare names, and they start with the directory exactly as
        // ZIVOVIVI gives it.
        const QString path = temp.path() + sep() + QLatin1String("plugins") + sep() + name;
        expectedPaths.append(path);
        // QtTest accepts announced messages in any order, so this checks one trace for each
        // directory. The sorting is checked by the comparison of the lists.
        QTest::ignoreMessage(QtWarningMsg, (QLatin1String("--List pluginsDir = ") + path).toLocal8Bit().constData());
    }
    QCOMPARE(QAInstall::pluginsDirList(u"tool"_s), expectedPaths);
}

void TestQAInstall::temporaryDir_data()
{
    // TMPDIR: "dir" an existing directory, "file" a plain file, "missing",
    // "unset", or "long:N" a directory whose path has N characters.
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<bool>("tempSet");
    QTest::addColumn<QString>("expected"); // "tmpdir", "/tmp", "TEMP" or "current"

#ifdef _WIN32
    // GetTempPathA reads TMP (here in the column named tmpdir) as it is, not
    // looking whether it exists, and adds a backslash: "tmpdir\\".
    QTest::newRow("TMP names a directory") << "dir" << true << "tmpdir\\";
    QTest::newRow("TMP names nothing, taken as given") << "missing" << false << "tmpdir\\";
    // Its answer has at most MAX_PATH characters (the exact boundary is the
    // system's: Wine and Windows count the added backslash differently).
    QTest::newRow("long answer that fits") << "long:240" << true << "tmpdir\\";
    QTest::newRow("answer too long, TEMP set") << "long:2047" << true << "TEMP";
    QTest::newRow("answer too long, no TEMP") << "long:2047" << false << "current";
#else
    QTest::newRow("TMPDIR names a directory") << "dir" << true << "tmpdir";
    // TEMP is set in this row and still not used: a TMPDIR that gives no directory leads to
    // "/tmp". TEMP matters only when the answer is too long.
    QTest::newRow("TMPDIR unset") << "unset" << true << "/tmp";
    QTest::newRow("TMPDIR names a file") << "file" << true << "/tmp";
    QTest::newRow("TMPDIR names nothing") << "missing" << false << "/tmp";
    // This row and the next stand on either side of the limit: 2047 characters are still accepted,
    // 2048 are not.
    QTest::newRow("longest answer that fits") << "long:2047" << true << "tmpdir";
    QTest::newRow("answer too long, TEMP set") << "long:2048" << true << "TEMP";
    // The last resort: the answer is too long and TEMP is not set, so the current directory is
    // returned.
    QTest::newRow("answer too long, no TEMP") << "long:2048" << false << "current";
#endif
}

void TestQAInstall::temporaryDir()
{
    QFETCH(QString, tmpdir);
    QFETCH(bool, tempSet);
    QFETCH(QString, expected);
    // Created before the variables are changed, because on POSIX QTemporaryDir itself finds its
    // place through TMPDIR.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory

    // Stays null for "unset", which makes setEnvironment below leave the variable out.
    QString tmpdirValue;
    if (tmpdir == QLatin1String("dir")) {
        tmpdirValue = temp.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(tmpdirValue));
    } else if (tmpdir == QLatin1String("file")) {
        tmpdirValue = temp.filePath(u"plain"_s);
        QFile f(tmpdirValue);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (tmpdir == QLatin1String("missing")) {
        tmpdirValue = temp.filePath(u"nothing-here"_s);
    } else if (tmpdir.startsWith(QLatin1String("long:"))) {
        const int length = tmpdir.mid(5).toInt();
        tmpdirValue = temp.path();
        // Each round adds a slash and one name until the path has the wanted length. From a start
        // of 20 characters to 2047, ten rounds add 201 each and reach 2030; the last round then
        // adds a slash and 16 letters.
        while (tmpdirValue.size() < length) {
            // What is left for the name once its slash is counted. With a room of 201, a name of
            // 200 would leave one character, enough for a slash but not for a name after it; 150
            // is taken instead, which leaves 51 for the last round.
            const int room = length - int(tmpdirValue.size()) - 1;
            // Keep every name within the file system's limit and at least one character.
            const int part = room > 200 ? (room - 200 < 2 ? 150 : 200) : room;
            tmpdirValue += QLatin1Char('/') + QString(part, QLatin1Char('t'));
        }
        QCOMPARE(tmpdirValue.size(), qsizetype(length));
#ifndef _WIN32 // GetTempPathA does not look at the directory
        // A directory that did not exist would be answered with "/tmp", and the length limit would
        // not be tested at all.
        QVERIFY(QDir().mkpath(tmpdirValue));
#endif
    }
#ifdef _WIN32
    tmpdirValue = native(tmpdirValue);
    setEnvironment("TMP", tmpdirValue);
#else
    setEnvironment("TMPDIR", tmpdirValue);
#endif
    // This directory is not created: the value of TEMP is expected back as it stands, whether it
    // exists or not.
    const QString tempValue = temp.filePath(u"from-TEMP"_s);
    setEnvironment("TEMP", tempSet ? tempValue : QString());
    QVERIFY(QDir::setCurrent(temp.path()));

    QString want;
    if (expected == QLatin1String("tmpdir"))
        want = tmpdirValue;
    else if (expected == QLatin1String("tmpdir\\"))
        want = tmpdirValue + QLatin1String("\\");
    else if (expected == QLatin1String("TEMP"))
        want = tempValue;
    else if (expected == QLatin1String("current"))
        want = QDir::currentPath();
    else
        want = expected;
    QCOMPARE(QAInstall::temporaryDir(), want);
}

// The command is a list of two: the interpreter in the binary directory and one "-I" option for
// the library directory. On POSIX the first row gives "/opt/prod\bin\intel\win32/Ruzururuz.exe"
// and "-I/opt/prod/lib/perl".
void TestQAInstall::perlCommand_data()
{
    QTest::addColumn<QString>("zivovivi");
    QTest::addColumn<QString>("interpreter");
    QTest::addColumn<QString>("libraryOption");

    QTest::newRow("installation set") << "/opt/prod"
                                      << u"/opt/prod"_s + binarySuffix + sep() + QLatin1String("Ruzururuz.exe")
                                      << u"-I"_s + native(u"/opt/prod/lib/perl"_s);
    // The space stays without quotes around it, since each argument is an element of its own in
    // the list.
    QTest::newRow("path with a space has no short form here")
            << "/opt/my prod" << u"/opt/my prod"_s + binarySuffix + sep() + QLatin1String("Ruzururuz.exe")
            << u"-I"_s + native(u"/opt/my prod/lib/perl"_s);
    // binaryDir gives null here, so the interpreter's path is just the separator and the name, and
    // the library directory starts at the root.
    QTest::newRow("no installation") << QString() << sep() + QLatin1String("Ruzururuz.exe")
        << u"-I"_s + native(u"/lib/perl"_s);
}

void TestQAInstall::perlCommand()
{
    QFETCH(QString, zivovivi);
    QFETCH(QString, interpreter);
    QFETCH(QString, libraryOption);
    setEnvironment("ZIVOVIVI", zivovivi);

    // The trace comes from binaryDir, which is silent when no variable is set.
    if (!zivovivi.isNull()) {
        const QString trace = u"argv0 = TOOL.EXE\nbinaryDir = "_s + zivovivi + binarySuffix;
        QTest::ignoreMessage(QtWarningMsg, trace.toLocal8Bit().constData());
    }
    QCOMPARE(QAInstall::perlCommand(u"tool.exe"_s), (QStringList{ interpreter, libraryOption }));
}

void TestQAInstall::applicationDataCreatesOnceBelowAppData()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString appData = temp.filePath(u"Roaming"_s);
    QVERIFY(QDir().mkpath(appData));
    qputenv("APPDATA", appData.toLocal8Bit());
    const QString expected = appData + sep() + QLatin1String("KalpaWorks") + sep() + QLatin1String("8.2.0.1");

    // Makes sure that the directory found after the call was created by the call.
    QVERIFY(!QFileInfo::exists(expected));
    QCOMPARE(QAInstall::applicationData(u"tool"_s), expected);
    QVERIFY(QFileInfo(expected).isDir());

    // A marker shows that the second call leaves the directory as it is.
    QFile marker(expected + QLatin1String("/marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QCOMPARE(QAInstall::applicationData(u"tool"_s), expected);
    // If the second call removed and made the directory again, the marker would be gone.
    QCOMPARE(QDir(expected).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{ u"marker"_s });
    // Nothing but the one folder may appear beside it in the application data directory.
    QCOMPARE(QDir(appData).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{ u"KalpaWorks"_s });
}

void TestQAInstall::applicationDataIsAbsoluteWhateverTheCurrentDirectory()
{
    QTemporaryDir appData;
    QTemporaryDir elsewhere;
    const CurrentDirGuard leaveFirst; // Windows cannot remove the current directory
    QVERIFY(appData.isValid() && elsewhere.isValid());
    // An unrelated directory becomes the current one. A path treated as relative would leave
    // folders here, and the last check would find them.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    qputenv("APPDATA", appData.path().toLocal8Bit());

    const QString expected = appData.path() + sep() + QLatin1String("KalpaWorks") + sep() + QLatin1String("8.2.0.1");
    QCOMPARE(QAInstall::applicationData(u"tool"_s), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestQAInstall::applicationDataFallsBackToXdgDataHome()
{
#ifdef _WIN32
    QSKIP("no XDG data home on Windows; without APPDATA it is the user's own local data folder");
#endif
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // APPDATA comes first, so it has to be removed for the fallback to be reached.
    qunsetenv("APPDATA");
    // This directory is not created beforehand, so the call has to create the missing parents as
    // well.
    const QString dataHome = temp.filePath(u"data-home"_s);
    qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());

    const QString expected = dataHome + sep() + QLatin1String("KalpaWorks") + sep() + QLatin1String("8.2.0.1");
    QCOMPARE(QAInstall::applicationData(u"tool"_s), expected);
    QVERIFY(QFileInfo(expected).isDir());
}

void TestQAInstall::applicationDataFallsBackToHome()
{
#ifdef _WIN32
    QSKIP("no HOME fallback on Windows; without APPDATA it is the user's own local data folder");
#endif
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    qunsetenv("APPDATA");
    // XDG_DATA_HOME is preferred to HOME, so both it and APPDATA must be gone. The path then goes
    // through ".local/share", which has to be created too.
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", temp.path().toLocal8Bit());

    const QString expected = native(temp.path() + QLatin1String("/.local/share/KalpaWorks/8.2.0.1"));
    QCOMPARE(QAInstall::applicationData(u"tool"_s), expected);
    QVERIFY(QFileInfo(expected).isDir());
}

void TestQAInstall::applicationDataThatCannotBeCreatedIsStillReturned()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // A plain file stands where the directory should be. Nothing can be created below a file,
    // whatever rights the user has, so the failure does not depend on permissions.
    const QString blocker = temp.filePath(u"plain-file"_s);
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    qputenv("APPDATA", blocker.toLocal8Bit());

    const QString expected = blocker + sep() + QLatin1String("KalpaWorks") + sep() + QLatin1String("8.2.0.1");
    // The path is returned although creating it failed, without a trace. A caller cannot tell from
    // the result whether the directory exists.
    QCOMPARE(QAInstall::applicationData(u"tool"_s), expected);
    QVERIFY(!QFileInfo::exists(expected));
    QVERIFY(QFileInfo(blocker).isFile());
}

void TestQAInstall::metaObject()
{
    QAInstall install;
    const QMetaObject *meta = install.metaObject();
    QCOMPARE(meta, &QAInstall::staticMetaObject);
    QCOMPARE(QByteArray(meta->className()), QByteArray("QAInstall"));
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    // Nothing of its own: no methods, properties, enumerations or class information.
    QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
    // These counts include what is inherited, so being equal to QObject's means that the class
    // adds nothing.
    QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    QCOMPARE(meta->enumeratorCount(), QObject::staticMetaObject.enumeratorCount());
    QCOMPARE(meta->classInfoCount(), 0);

    QVERIFY(install.inherits("QAInstall"));
    QVERIFY(install.inherits("QObject"));
    QCOMPARE(install.qObject(), static_cast<QObject *>(&install));
    QCOMPARE(qobject_cast<QAInstall *>(install.qObject()), &install);
    QVERIFY(install.parent() == nullptr);
    QVERIFY(install.objectName().isEmpty());
    // Copying is ruled out by the type, as for QObject itself. Making the class copyable would
    // turn these two checks into failures.
    QVERIFY(!std::is_copy_constructible_v<QAInstall>);
    QVERIFY(!std::is_copy_assignable_v<QAInstall>);
}

void TestQAInstall::ownedByItsParent()
{
    // A QPointer becomes null when its object is destroyed, so it can be asked afterwards without
    // touching freed memory.
    QPointer<QAInstall> child;
    {
        // The parent lives only in the inner block and deletes its child at the end of it. The
        // test must not delete the child a second time.
        QObject parent;
        child = new QAInstall(&parent);
        QCOMPARE(child->parent(), &parent);
    }
    QVERIFY(child.isNull());
}

void TestQAInstall::translatesInItsOwnContext()
{
    RecordingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));

    QCOMPARE(QAInstall::tr("Installation"), u"[Installation]"_s);
    QCOMPARE(QAInstall::trUtf8("Größe"), u"[Größe]"_s);
    QAInstall install;
    // tr is static, and calling it through an object uses the same context.
    QCOMPARE(install.tr("Plugins"), u"[Plugins]"_s);
    // Three calls, three lookups, each in "QAInstall" and none in the base class's context.
    QCOMPARE(translator.contexts, (QStringList{ u"QAInstall"_s, u"QAInstall"_s, u"QAInstall"_s }));

    // Has to come before the last two checks, which expect the source text without brackets.
    QVERIFY(QCoreApplication::removeTranslator(&translator));
    // Without a translation the text itself comes back, from UTF-8.
    QCOMPARE(QAInstall::trUtf8("Größe"), u"Größe"_s);
    QCOMPARE(QAInstall::tr("Installation"), u"Installation"_s);
}

// The QCoreApplication made here is what the translation case installs its translator in.
QTEST_GUILESS_MAIN(TestQAInstall)
#include "tst_qainstall.moc"
