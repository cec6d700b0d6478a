/*
 * Drives NativeFile through its handles and checks the outcome from outside: files are opened for
 * appending, written, cut and closed by handle, then read back with QFile, so the check does not
 * rest on the calls under test. A failed open shows as InvalidHandle with an errno value left in
 * the int the caller passes; a failed write shows as a byte count that falls short. Each test has
 * its own temporary directory, so the tests share no state and may run in any order. Where Windows
 * and the other platforms differ, conditional blocks state what each has to do.
 */
#include "nativefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

// The per-platform calls under the result and status files, on real files in
// a temporary directory: the same contract on every platform.
class TestNativeFile : public QObject
{
    Q_OBJECT

private slots:
    void appendsBytesAsTheyAre();
    void appendsAtTheEndWhoeverWroteLast();
    void othersReadAndWriteWhileOpen();
    void truncateCutsBackThenAppendsAtTheNewEnd();
    void identityOfHandleAndName();
    // QtTest pairs this slot with removeStale() by the _data suffix and runs that test once per
    // row, so the two names must change together.
    void removeStale_data();
    void removeStale();
    void removeStaleOfFileHeldOpen();
    void openErrors();

private:
    // Gives the path as NativeFile takes it: native separators first, then the file-name encoding.
    // The name may hold subdirectories written with '/'.
    static QByteArray name(const QTemporaryDir &dir, const char *file)
    {
        return QFile::encodeName(QDir::toNativeSeparators(dir.filePath(QString::fromLatin1(file))));
    }
    // Yields "<missing>" when the file cannot be opened, so that a missing file cannot pass for an
    // empty one.
    static QByteArray content(const QByteArray &path)
    {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // True only if a single call took all the bytes; a short write counts as a failure. The error
    // number is dropped.
    static bool writeAll(NativeFile::Handle h, const QByteArray &bytes)
    {
        int error = 0;
        return NativeFile::write(h, bytes.constData(), bytes.size(), &error) == bytes.size();
    }
};

void TestNativeFile::appendsBytesAsTheyAre()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = name(dir, "tracer.tdf");
    int error = 0;
    const NativeFile::Handle h = NativeFile::openAppend(path, &error);
    QVERIFY2(h != NativeFile::InvalidHandle, NativeFile::errorText(error).constData());
    // Line feeds stay one byte (no CR added), a zero byte is kept.
    const QByteArray bytes("AC one\nAC t\0o\n\r\nlast\n", 21);
    // The length 21 is 7 + 7 + 2 + 5 and has to be given: measured as a C string, the text would
    // end at the zero byte after 11 bytes.
    QVERIFY(writeAll(h, bytes));
    QCOMPARE(NativeFile::size(h), qint64(bytes.size()));
    NativeFile::close(h);
    QCOMPARE(content(path), bytes);

    // Opening again appends to what is there.
    const NativeFile::Handle again = NativeFile::openAppend(path, &error);
    QVERIFY(again != NativeFile::InvalidHandle);
    QVERIFY(writeAll(again, "more\n"));
    NativeFile::close(again);
    QCOMPARE(content(path), bytes + "more\n");
}

void TestNativeFile::appendsAtTheEndWhoeverWroteLast()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = name(dir, "testing.rio");
    int error = 0;
    const NativeFile::Handle first = NativeFile::openAppend(path, &error);
    const NativeFile::Handle second = NativeFile::openAppend(path, &error);
    QVERIFY(first != NativeFile::InvalidHandle && second != NativeFile::InvalidHandle);
    // With a write position of its own, the second handle would start at offset 0 and overwrite
    // "1\n". The alternating writes show that each one goes to the current end.
    QVERIFY(writeAll(first, "1\n"));
    QVERIFY(writeAll(second, "2\n"));
    QVERIFY(writeAll(first, "3\n"));
    NativeFile::close(first);
    NativeFile::close(second);
    QCOMPARE(content(path), QByteArray("1\n2\n3\n"));
}

void TestNativeFile::othersReadAndWriteWhileOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = name(dir, "orbancov.tio");
    int error = 0;
    const NativeFile::Handle h = NativeFile::openAppend(path, &error);
    QVERIFY(h != NativeFile::InvalidHandle);
    QVERIFY(writeAll(h, "CO a\n"));

    // An analysis tool reads the file while it grows...
    QFile reader(QFile::decodeName(path));
    QVERIFY2(reader.open(QIODevice::ReadOnly), qPrintable(reader.errorString()));
    QCOMPARE(reader.readAll(), QByteArray("CO a\n"));
    // ...and another writer may append; the next line goes after its bytes.
    QFile other(QFile::decodeName(path));
    QVERIFY2(other.open(QIODevice::Append), qPrintable(other.errorString()));
    QCOMPARE(other.write("CO b\n"), qint64(5));
    // Closing flushes QFile's buffer. Without it "CO b" could still be in memory when the handle
    // writes "CO c", and the order would be reversed.
    other.close();
    QVERIFY(writeAll(h, "CO c\n"));
    // The reader has stayed open at offset 5, so it returns just the ten bytes added since its
    // first read.
    QCOMPARE(reader.readAll(), QByteArray("CO b\nCO c\n"));
    NativeFile::close(h);
}

void TestNativeFile::truncateCutsBackThenAppendsAtTheNewEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = name(dir, "orbout.spt");
    int error = 0;
    const NativeFile::Handle h = NativeFile::openAppend(path, &error);
    QVERIFY(h != NativeFile::InvalidHandle);
    QVERIFY(writeAll(h, "whole\ncut li"));
    // "whole\n" is 6 bytes long, so the cut drops the half line "cut li" and keeps the line before
    // it.
    QVERIFY(NativeFile::truncate(h, 6));
    QCOMPARE(NativeFile::size(h), qint64(6));
    // A handle that went on at its old offset 12 would leave a gap of six bytes after the cut.
    QVERIFY(writeAll(h, "next\n"));
    NativeFile::close(h);
    QCOMPARE(content(path), QByteArray("whole\nnext\n"));
}

void TestNativeFile::identityOfHandleAndName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = name(dir, "a.rio");
    const QByteArray otherPath = name(dir, "b.rio");
    int error = 0;
    const NativeFile::Handle h = NativeFile::openAppend(path, &error);
    const NativeFile::Handle other = NativeFile::openAppend(otherPath, &error);
    QVERIFY(h != NativeFile::InvalidHandle && other != NativeFile::InvalidHandle);
    QVERIFY(NativeFile::identity(h).valid);
    // The handle and the name must lead to the same identity; that is how a caller can tell
    // whether a name still stands for the file it holds open.
    QVERIFY(NativeFile::identity(h) == NativeFile::identityOfPath(path));
    QVERIFY(!(NativeFile::identity(h) == NativeFile::identity(other)));
    QVERIFY(!(NativeFile::identityOfPath(path) == NativeFile::identityOfPath(otherPath)));
    // A name without a file gives an identity whose valid flag is false, not an error.
    QVERIFY(!NativeFile::identityOfPath(name(dir, "missing.rio")).valid);
    NativeFile::close(h);
    NativeFile::close(other);
}

void TestNativeFile::removeStale_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("directory kept") << "directory" << false;
    QTest::newRow("missing") << "missing" << false;
}

void TestNativeFile::removeStale()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString entry = dir.filePath(QStringLiteral("tracer.tdf"));
    if (kind == QLatin1String("file")) {
        QFile f(entry);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The QFile goes out of scope with this branch, which flushes and closes it before the
        // removal below.
        f.write("old\n");
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(entry));
    }
    QCOMPARE(NativeFile::removeStale(name(dir, "tracer.tdf")), removed);
    // Only the directory is still there afterwards: the regular file has gone, and the missing one
    // has not been created.
    QCOMPARE(QFileInfo::exists(entry), kind == QLatin1String("directory"));
}

void TestNativeFile::removeStaleOfFileHeldOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = name(dir, "testing.rio");
    int error = 0;
    const NativeFile::Handle h = NativeFile::openAppend(path, &error);
    QVERIFY(h != NativeFile::InvalidHandle);
    QVERIFY(writeAll(h, "R1 old\n"));
#ifdef _WIN32
    // Windows will not remove a file that is open: it stays, with its lines.
    QVERIFY(!NativeFile::removeStale(path));
    QVERIFY(writeAll(h, "R2 new\n"));
    NativeFile::close(h);
    QCOMPARE(content(path), QByteArray("R1 old\nR2 new\n"));
    // Once closed it goes.
    QVERIFY(NativeFile::removeStale(path));
#else
    // Here the name goes at once; the open file lives on without it.
    QVERIFY(NativeFile::removeStale(path));
    NativeFile::close(h);
#endif
    QVERIFY(!QFile::exists(QFile::decodeName(path)));
}

void TestNativeFile::openErrors()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int error = 0;
    // Opening creates a missing file but not its parent directories.
    QCOMPARE(NativeFile::openAppend(name(dir, "missing/dir/tracer.tdf"), &error), NativeFile::InvalidHandle);
    QCOMPARE(error, ENOENT);
    QCOMPARE(NativeFile::errorText(error), QByteArray(std::strerror(ENOENT)));

    QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("a directory.rio"))));
    // Cleared so that the ENOENT of the first open cannot be taken for the result of this one.
    error = 0;
    QCOMPARE(NativeFile::openAppend(name(dir, "a directory.rio"), &error), NativeFile::InvalidHandle);
#ifdef _WIN32
    QCOMPARE(error, EACCES); // Windows denies access to a directory opened as a file
#else
    QCOMPARE(error, EISDIR);
#endif
    QVERIFY(!NativeFile::errorText(error).isEmpty());
}

QTEST_GUILESS_MAIN(TestNativeFile)
#include "tst_nativefile.moc"
