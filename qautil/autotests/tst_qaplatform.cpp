/*
 * Runs the QAPlatform wrappers against real files and environment variables and checks their
 * return values, buffers and errno. Tests that touch the disk make their own QTemporaryDir, so
 * rows share no files. The temporary path tests set an environment variable first and then call,
 * with a guard held from init() to cleanup() around them. The expected values differ between
 * Windows and POSIX, so the platform branches choose both the input and the answer.
 */
#include "qautiltestsupport.h"

#include "qaplatform.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The pointer leads into the QString's own zero-terminated buffer, so it lasts only while that
// string lives unchanged. Callers therefore pass named locals.
const char16_t *wide(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

mode_t currentUmask()
{
    // umask can only be read by setting it, so the mask is set to 0 for a moment and put back at
    // once. It belongs to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

// QtTest calls init() and cleanup() around each data row, not just once per function. A slot
// ending in _data supplies the rows for the slot of the same name.
class TestQAPlatform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void temporaryPathAnswer_data();
    void temporaryPathAnswer();
    void temporaryPathCapacity_data();
    void temporaryPathCapacity();

    void shortPathNameAlwaysFails_data();
    void shortPathNameAlwaysFails();

    void openStreamWideUsesLocalEightBitName();
    void openWidePermission_data();
    void openWidePermission();
    void openWidePassesFlags();
    void unlinkFile();

private:
    // Held by pointer because its lifetime has to span two separate slots.
    std::unique_ptr<EnvironmentGuard> environment;
};

void TestQAPlatform::init()
{
    // The list type is spelled out because make_unique cannot deduce a braced list.
    environment = std::make_unique<EnvironmentGuard>(std::initializer_list<const char *>{ "TMPDIR", "TMP", "TEMP" });
    // The pattern matches any message, so a single warning fails the test. QtTest forgets it after
    // each test function, hence its place here.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestQAPlatform::cleanup()
{
    // Destroys the guard before the next init(). Otherwise the assignment there would construct
    // the new guard while the old one still existed.
    environment.reset();
}

void TestQAPlatform::temporaryPathAnswer_data()
{
    // The directory does not exist yet when the rows are built, so "@" is replaced later, in the
    // test body.
    QTest::addColumn<QString>("tmpdir"); // "@" the case's directory
    QTest::addColumn<QString>("expected");

#ifdef _WIN32
    // GetTempPathA: TMP, else TEMP, as given, with one backslash added when
    // it has none; "@" is the case's directory in backslashes. (The column
    // is named after the POSIX variable; here it sets TMP.)
    QTest::newRow("TMP names a directory") << "@" << "@\\";
    QTest::newRow("TMP with a trailing separator as given") << "@\\" << "@\\";
    QTest::newRow("TMP names nothing, taken as given") << "@\\missing" << "@\\missing\\";
#else
    QTest::newRow("TMPDIR names a directory") << "@" << "@";
    QTest::newRow("TMPDIR with a trailing separator as given") << "@/" << "@/";
    // A null string, unlike the empty one in the next row; the test body tells the two apart with
    // isNull().
    QTest::newRow("TMPDIR unset") << QString() << "/tmp";
    QTest::newRow("TMPDIR empty") << "" << "/tmp";
    // The test body creates this file, so the path exists but is no directory, and the answer
    // falls back to /tmp.
    QTest::newRow("TMPDIR names a file") << "@/file" << "/tmp";
    QTest::newRow("TMPDIR names nothing") << "@/missing" << "/tmp";
#endif
}

void TestQAPlatform::temporaryPathAnswer()
{
    QFETCH(QString, tmpdir);
    QFETCH(QString, expected);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QFile file(temp.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
#ifdef _WIN32
    const QString here = native(temp.path());
    setEnvironment("TMP", QString(tmpdir).replace(u'@', here));
#else
    const QString here = temp.path();
    // replace() changes its string in place, so it works on a copy. With the directory /tmp/x,
    // "@/file" becomes "/tmp/x/file".
    setEnvironment("TMPDIR", tmpdir.isNull() ? QString() : QString(tmpdir).replace(u'@', here));
#endif

    char buffer[4096];
    // A nonzero fill means the terminator has to come from the call; a zeroed buffer would hide
    // its absence.
    std::memset(buffer, 'X', sizeof buffer);
    const unsigned long length = QAPlatform::temporaryPath(sizeof buffer, buffer);
    const QByteArray want = QString(expected).replace(u'@', here).toLocal8Bit();
    QCOMPARE(length, static_cast<unsigned long>(want.size()));
    QCOMPARE(QByteArray(buffer), want); // zero-terminated
}

void TestQAPlatform::temporaryPathCapacity_data()
{
    // For a 10-byte answer the rows give capacities of 11, 110, 10 and 9. The first two return 10,
    // the others 11.
    QTest::addColumn<int>("capacityAdjustment"); // relative to the answer's length
    QTest::addColumn<bool>("fits");

    QTest::newRow("room for the zero too") << 1 << true;
    QTest::newRow("plenty of room") << 100 << true;
    QTest::newRow("no room for the zero") << 0 << false;
    QTest::newRow("one character short") << -1 << false;
}

void TestQAPlatform::temporaryPathCapacity()
{
    QFETCH(int, capacityAdjustment);
    QFETCH(bool, fits);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
#ifdef _WIN32
    qputenv("TMP", native(temp.path()).toLocal8Bit());
    const QByteArray answer = native(temp.path()).toLocal8Bit() + '\\';
#else
    const QByteArray answer = temp.path().toLocal8Bit();
    qputenv("TMPDIR", answer);
#endif

    const auto capacity = static_cast<unsigned long>(answer.size() + capacityAdjustment);
    // The spare 200 bytes exceed the largest adjustment, so the buffer is always bigger than the
    // capacity passed and a stray write stays inside it.
    QByteArray buffer(answer.size() + 200, 'X');
    const unsigned long result = QAPlatform::temporaryPath(capacity, buffer.data());
    if (fits) {
        QCOMPARE(result, static_cast<unsigned long>(answer.size()));
        QCOMPARE(QByteArray(buffer.constData()), answer);
    } else {
        // The size needed, zero included, and nothing written.
        QCOMPARE(result, static_cast<unsigned long>(answer.size() + 1));
        QCOMPARE(buffer, QByteArray(answer.size() + 200, 'X'));
    }
    // A zero capacity with a null buffer asks for the size alone, and must work in every row.
    QCOMPARE(QAPlatform::temporaryPath(0, nullptr), static_cast<unsigned long>(answer.size() + 1));
}

#ifdef _WIN32
// Windows keeps 8.3 aliases: a long name has a short one that leads to the
// same directory; a missing path has none.
void TestQAPlatform::shortPathNameAlwaysFails_data() { }

// The data function adds no rows, so QtTest runs this body once. Here the call is expected to
// succeed for an existing directory.
void TestQAPlatform::shortPathNameAlwaysFails()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Spaces and more than eight characters keep this name from being a valid 8.3 name itself, so
    // the alias must differ from it.
    const QString longName = native(temp.filePath(QStringLiteral("a rather long directory name")));
    QVERIFY(QDir().mkpath(longName));
    QFile marker(longName + QStringLiteral("\\marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    char buffer[4096];
    std::memset(buffer, 'X', sizeof buffer);
    const QByteArray longPath = longName.toLocal8Bit();
    const unsigned long length = QAPlatform::shortPathName(longPath.constData(), buffer, sizeof buffer);
    QVERIFY(length > 0);
    QCOMPARE(std::strlen(buffer), size_t(length));
    const QByteArray shortPath(buffer);
    QVERIFY2(!shortPath.contains(' ') && shortPath.contains('~'), shortPath.constData());
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(shortPath) + QStringLiteral("\\marker")));

    // Too small: the capacity needed, zero included.
    char small[4];
    // The earlier result left out the zero, so the size needed is one more.
    QCOMPARE(QAPlatform::shortPathName(longPath.constData(), small, sizeof small), length + 1);

    const QByteArray missing = native(temp.filePath(QStringLiteral("no such PROGRA~1"))).toLocal8Bit();
    QCOMPARE(QAPlatform::shortPathName(missing.constData(), buffer, sizeof buffer), 0UL);
}
#else
void TestQAPlatform::shortPathNameAlwaysFails_data()
{
    QTest::addColumn<QString>("path");
    // An existing path is expected to give 0 just like a missing one, so the result does not
    // depend on the disk.
    QTest::newRow("existing directory") << QDir::tempPath();
    QTest::newRow("missing path") << "/no/such/PROGRA~1";
    QTest::newRow("empty") << "";
}

void TestQAPlatform::shortPathNameAlwaysFails()
{
    QFETCH(QString, path);
    char buffer[4096];
    std::memset(buffer, 'X', sizeof buffer);
    QCOMPARE(QAPlatform::shortPathName(path.toLocal8Bit().constData(), buffer, sizeof buffer), 0UL);
}
#endif

void TestQAPlatform::openStreamWideUsesLocalEightBitName()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(QStringLiteral("ünï 日本.txt"));
    const QString writeMode = QStringLiteral("wb");

    std::FILE *out = QAPlatform::openStreamWide(wide(name), wide(writeMode));
    QVERIFY(out != nullptr);
    QVERIFY(std::fputs("hello", out) >= 0);
    // Closing flushes the buffered text, which the read below relies on.
    QCOMPARE(std::fclose(out), 0);

#ifdef _WIN32
    // The name on disk is the UTF-16 name itself, whatever the code page.
    QVERIFY(::_waccess(reinterpret_cast<const wchar_t *>(wide(name)), 0) == 0);
#else
    // The name on disk is the local 8-bit form of the UTF-16 name.
    QVERIFY(::access(name.toLocal8Bit().constData(), F_OK) == 0);
#endif
    QFile check(name);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("hello"));

    const QString missing = temp.filePath(QStringLiteral("missing"));
    const QString readMode = QStringLiteral("r");
    // Successful calls need not reset errno, so it is cleared to make sure ENOENT comes from this
    // open.
    errno = 0;
    QCOMPARE(QAPlatform::openStreamWide(wide(missing), wide(readMode)), nullptr);
    QCOMPARE(errno, ENOENT);
}

void TestQAPlatform::openWidePermission_data()
{
    QTest::addColumn<int>("permission");
    QTest::addColumn<int>("mode");

    // Only the write bit decides the mode; the read bit changes nothing. These are the modes
    // before the umask is applied.
    QTest::newRow("none: read-only") << 0 << 0444;
    QTest::newRow("read: read-only") << QAPlatform::PermissionRead << 0444;
    QTest::newRow("write: read and write") << QAPlatform::PermissionWrite << 0666;
    QTest::newRow("both: read and write") << (QAPlatform::PermissionRead | QAPlatform::PermissionWrite) << 0666;
}

void TestQAPlatform::openWidePermission()
{
    QFETCH(int, permission);
    QFETCH(int, mode);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(QStringLiteral("créé"));

    // The permission counts only when the file is created, so each row needs a fresh name. A
    // read-only mode does not stop this first descriptor from writing.
    const int fd = QAPlatform::openWide(wide(name), O_CREAT | O_WRONLY, permission);
    QVERIFY(fd >= 0);
    QCOMPARE(::close(fd), 0);
    struct stat status {};
    QCOMPARE(::stat(name.toLocal8Bit().constData(), &status), 0);
    // The mask drops the file type bits. With a umask of 022, 0666 becomes 0644 and 0444 stays as
    // it is.
    QCOMPARE(status.st_mode & 07777, mode_t(mode) & ~currentUmask());
}

void TestQAPlatform::openWidePassesFlags()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(QStringLiteral("exists"));
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    errno = 0;
    // O_EXCL makes the existing file an error; if the flags were lost, the open would succeed.
    QCOMPARE(QAPlatform::openWide(wide(name), O_CREAT | O_EXCL | O_WRONLY, 0), -1);
    QCOMPARE(errno, EEXIST);
    const QString missing = temp.filePath(QStringLiteral("missing"));
    QCOMPARE(QAPlatform::openWide(wide(missing), O_RDONLY, 0), -1);
    // Without O_CREAT a failed open must leave nothing behind.
    QVERIFY(!QFileInfo::exists(missing));
}

void TestQAPlatform::unlinkFile()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString name = temp.filePath(QStringLiteral("gone ü"));
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Windows refuses to delete a file that is still open in this way, so the handle is closed
    // first.
    file.close();

    QCOMPARE(QAPlatform::unlinkFile(name.toLocal8Bit().constData()), 0);
    QVERIFY(!QFileInfo::exists(name));
    errno = 0;
    QCOMPARE(QAPlatform::unlinkFile(name.toLocal8Bit().constData()), -1);
    QCOMPARE(errno, ENOENT);
    // A directory is not a file.
    QCOMPARE(QAPlatform::unlinkFile(temp.path().toLocal8Bit().constData()), -1);
    // Confirms the directory survived. errno is not compared, since its value for a directory
    // differs between systems.
    QVERIFY(QFileInfo(temp.path()).isDir());
}

// Uses a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestQAPlatform)
#include "tst_qaplatform.moc"
