// Result files that are not regular files: a device, FIFO or directory
// named as a file is never removed as stale, a FIFO without a reader never
// blocks the splitter, and in a sticky world-writable directory a link
// owned by another user is not followed.
#include "devicenode.h"
#include "prefixtable.h"
#include "splitterfixture.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

using splittertest::Driver;
using splittertest::Fixture;

namespace {
enum class Kind { Fifo, Directory, Socket };

bool makeNode(Kind kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::Fifo:
        return ::mkfifo(name.constData(), 0666) == 0;
    case Kind::Directory:
        return QDir().mkdir(path);
    case Kind::Socket:
        return ::mknod(name.constData(), S_IFSOCK | 0666, 0) == 0;
    }
    return false;
}

mode_t typeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}
}
Q_DECLARE_METATYPE(Kind)

class TestSpecialFiles : public QObject
{
    Q_OBJECT
private slots:
    void neverRemovedNeverBlocking_data();
    void neverRemovedNeverBlocking();
    void fifoWithReaderGetsTheLines();
    void linkInStickyDirectory_data();
    void linkInStickyDirectory();
    void staleLinkRemovedItself();
};

void TestSpecialFiles::neverRemovedNeverBlocking_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("channel");
    QTest::newRow("FIFO without a reader as the runtime-tracing file") << Kind::Fifo << int(TDF);
    QTest::newRow("FIFO without a reader as the testing file") << Kind::Fifo << int(RIO);
    QTest::newRow("directory as the runtime-tracing file") << Kind::Directory << int(TDF);
    QTest::newRow("socket node as the lines-to-split file") << Kind::Socket << int(SPT);
}

void TestSpecialFiles::neverRemovedNeverBlocking()
{
    QFETCH(Kind, kind);
    QFETCH(int, channel);
    Fixture f({ RIO, TIO, TDF, SPT });
    const QString node = f.dir.filePath(QStringLiteral("node"));
    QVERIFY(makeNode(kind, node));
    const mode_t type = typeOf(node);
    f.setName(channel, node);
    Driver *s = f.make();
    s->newConnect(1);
    // A line for every file, the special one first in each block.
    const QByteArray lineFor[ChannelCount] = { "A1 rio\n", "", "", "CO tio\n", "AC tdf\n", "SF spt\n" };
    f.feed("^" + lineFor[channel] + "CO cover\n^");
    f.feed("^" + lineFor[channel] + "CO more\n^");
    s->endConnect(1);
    QCOMPARE(typeOf(node), type);
    QCOMPARE(s->blockCount(channel), 0);
    QCOMPARE(f.content(TIO), QByteArray("CO cover\nCO more\n"));
}

void TestSpecialFiles::fifoWithReaderGetsTheLines()
{
    Fixture f;
    const QString fifo = f.dir.filePath(QStringLiteral("fifo"));
    QVERIFY(makeNode(Kind::Fifo, fifo));
    f.setName(TDF, fifo);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^AC through a pipe\n^");
    f.settle(); // the writer thread has written the read
    char buffer[64] = {};
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(n, 0))), QByteArray("AC through a pipe\n"));
    QCOMPARE(s->blockCount(TDF), 1);
    QCOMPARE(typeOf(fifo), mode_t(S_IFIFO));
}

// The kernel's protected-symlinks rule, applied by the receiver itself: in
// a sticky world-writable directory a link is followed only when the
// receiver's user or the directory's owner owns it.
void TestSpecialFiles::linkInStickyDirectory_data()
{
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<bool>("foreignOwner");
    QTest::addColumn<bool>("followed");
    QTest::newRow("another user's link in a sticky directory") << true << true << false;
    QTest::newRow("own link in a sticky directory") << true << false << true;
    QTest::newRow("another user's link in a private directory") << false << true << true;
}

void TestSpecialFiles::linkInStickyDirectory()
{
    QFETCH(bool, sticky);
    QFETCH(bool, foreignOwner);
    QFETCH(bool, followed);
    if (foreignOwner && ::geteuid() != 0)
        QSKIP("making a link owned by another user needs root");
    Fixture f;
    const QString shared = f.dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), sticky ? 01777 : 0755) == 0);
    const QString victim = f.dir.filePath(QStringLiteral("victim"));
    {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("precious\n");
    }
    const QString link = shared + QStringLiteral("/orbancov.tio");
    QVERIFY(QFile::link(victim, link));
    if (foreignOwner)
        QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
    f.setName(TIO, link);
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^CO written\n^");
    s->endConnect(1);
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), followed ? QByteArray("precious\nCO written\n") : QByteArray("precious\n"));
    QCOMPARE(s->blockCount(TIO), followed ? 1 : 0);
}

// A link named as a stale file is removed itself; what it leads to is kept.
void TestSpecialFiles::staleLinkRemovedItself()
{
    Fixture f;
    const QString target = f.dir.filePath(QStringLiteral("target"));
    {
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("old run\n");
    }
    QVERIFY(QFile::link(target, f.path(RIO)));
    Driver *s = f.make();
    s->newConnect(1);
    f.feed("^A1 new run\n^");
    f.settle();
    QFile t(target);
    QVERIFY(t.open(QIODevice::ReadOnly));
    QCOMPARE(t.readAll(), QByteArray("old run\n"));
    QCOMPARE(typeOf(f.path(RIO)), mode_t(S_IFREG));
    QCOMPARE(f.content(RIO), QByteArray("A1 new run\n"));
}

QTEST_GUILESS_MAIN(TestSpecialFiles)
#include "tst_specialfiles.moc"
