// The window's two image files, through the installed binary: a missing or
// unreadable skin or logo ends the receiver with status 1 and its message,
// even though the port is already bound by then.
#include "receiverprocess.h"

class TestWindowImages : public QObject
{
    Q_OBJECT
private slots:
    void badImageEnds_data();
    void badImageEnds();
    void bothImagesStart();
};

namespace {
const char skinName[] = "duzodi_skin_1.png";
const char logoName[] = "duzodi_kalpa_logo.png";

// An installation with an empty locale folder and, in its pixmap folder,
// each image named in `copied` from the installed tree and each in
// `garbled` as bytes that are no picture.
bool makeInstall(const QString &root, const QStringList &copied, const QStringList &garbled)
{
    QDir dir(root);
    if (!dir.mkpath(QStringLiteral("lib/locale")) || !dir.mkpath(QStringLiteral("lib/pixmap")))
        return false;
    for (const QString &name : copied)
        if (!QFile::copy(stageDir() + QStringLiteral("/lib/pixmap/") + name,
                         dir.filePath(QStringLiteral("lib/pixmap/") + name)))
            return false;
    for (const QString &name : garbled) {
        QFile f(dir.filePath(QStringLiteral("lib/pixmap/") + name));
        if (!f.open(QIODevice::WriteOnly) || f.write(name == QLatin1String(skinName) ? "not a picture\n" : "") < 0)
            return false;
    }
    return true;
}
}

void TestWindowImages::badImageEnds_data()
{
    QTest::addColumn<QStringList>("copied");
    QTest::addColumn<QStringList>("garbled");
    QTest::addColumn<QString>("message"); // %1: the pixmap folder

    const QString skin = QLatin1String(skinName);
    const QString logo = QLatin1String(logoName);
    QTest::newRow("skin missing") << QStringList { logo } << QStringList {}
                                  << "cannot find file '%1/duzodi_skin_1.png'\n";
    QTest::newRow("logo missing") << QStringList { skin } << QStringList {}
                                  << "cannot find file '%1/duzodi_kalpa_logo.png'\n";
    QTest::newRow("both missing: the skin is told") << QStringList {} << QStringList {}
                                                    << "cannot find file '%1/duzodi_skin_1.png'\n";
    QTest::newRow("skin missing, logo no picture") << QStringList {} << QStringList { logo }
                                                   << "cannot find file '%1/duzodi_skin_1.png'\n";
    QTest::newRow("skin no picture") << QStringList { logo } << QStringList { skin }
                                     << "cannot convert pixmap from image\n";
    QTest::newRow("skin no picture, logo missing: the logo is told first")
        << QStringList {} << QStringList { skin } << "cannot find file '%1/duzodi_kalpa_logo.png'\n";
}

void TestWindowImages::badImageEnds()
{
    QFETCH(QStringList, copied);
    QFETCH(QStringList, garbled);
    QFETCH(QString, message);
    QTemporaryDir install;
    QVERIFY(makeInstall(install.path(), copied, garbled));
    ReceiverProcess r;
    r.setEnv(QStringLiteral("ZIVOVIVI"), install.path());
    r.start({});
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromLocal8Bit(r.err()), message.arg(install.path() + QStringLiteral("/lib/pixmap")));
    QCOMPARE(r.out(), QByteArray());
}

// The same tree with both images is a working receiver.
void TestWindowImages::bothImagesStart()
{
    QTemporaryDir install;
    QVERIFY(makeInstall(install.path(), { QLatin1String(skinName), QLatin1String(logoName) }, {}));
    ReceiverProcess r;
    r.setEnv(QStringLiteral("ZIVOVIVI"), install.path());
    r.start({});
    QVERIFY(r.waitReady());
    QCOMPARE(r.err(), QByteArray());
}

QTEST_GUILESS_MAIN(TestWindowImages)
#include "tst_windowimages.moc"
