// Another skin gives a window of its own size with every widget at the same
// place, each carrying exactly the piece of that skin behind it. The skin
// here differs at every pixel, so a piece cut or drawn one pixel off shows.
#include "windowtestsupport.h"

#include "builtinimages.h"
#include "progress.h"
#include "resultchannel.h"

#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {
// One step right adds 5 to red and one step down adds 1 (mod 256), so a shift by a single pixel in
// either direction changes the colour. For example, (3, 2) gives red 17, green 7 and blue 1.
QRgb patternAt(int x, int y)
{
    return qRgb((x * 5 + y) & 0xFF, (y * 3 + x / 2) & 0xFF, (x ^ y) & 0xFF);
}

QImage patternedSkin(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, patternAt(x, y));
    return image;
}
}

// The first slot fills the three fields once; the tests after it only read them, and each builds a
// window of its own, so a text cleared in one test cannot affect the next.
class TestVexorInfoSkin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowTakesTheSkinsSize();
    void piecesAreCutAtTheFixedPlaces_data();
    void piecesAreCutAtTheFixedPlaces();
    void windowShowsSkinLogoAndLight();

private:
    // Holds the installation that the windows load from, so it must live as long as the tests; its
    // destructor removes the folder.
    QTemporaryDir m_install;
    QImage m_skin;
    QImage m_logo;
};

void TestVexorInfoSkin::initTestCase()
{
    const QString stage = qEnvironmentVariable("DUZODI_STAGE");
    QVERIFY2(!stage.isEmpty(), "DUZODI_STAGE names the installed tree");
    QVERIFY(m_install.isValid());
    QDir install(m_install.path());
    QVERIFY(install.mkpath(QStringLiteral("lib/locale")));
    QVERIFY(install.mkpath(QStringLiteral("lib/pixmap")));
    m_skin = patternedSkin(QSize(431, 347));
    // PNG is lossless, so the skin read back by the window has the same pixels as m_skin, which
    // serves as the reference.
    QVERIFY(m_skin.save(install.filePath(QStringLiteral("lib/pixmap/duzodi_skin_1.png"))));
    QVERIFY(QFile::copy(stage + QStringLiteral("/lib/pixmap/duzodi_kalpa_logo.png"),
                        install.filePath(QStringLiteral("lib/pixmap/duzodi_kalpa_logo.png"))));
    m_logo = QImage(install.filePath(QStringLiteral("lib/pixmap/duzodi_kalpa_logo.png")));
    QVERIFY(!m_logo.isNull());
    // Must come after both images are in place and before the first window, because the pixmap
    // folder is looked up only once per process.
    setUpProcess(m_install.path());
}

void TestVexorInfoSkin::windowTakesTheSkinsSize()
{
    auto window = makeWindow();
    QCOMPARE(window->monitorView()->size(), QSize(431, 347));
    QCOMPARE(window->size(), QSize(431, 347));
    // Equal minimum and maximum sizes are what fix the window at the skin's size.
    QCOMPARE(window->minimumSize(), QSize(431, 347));
    QCOMPARE(window->maximumSize(), QSize(431, 347));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("light"))->geometry(), QRect(351, 264, 15, 15));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("status"))->geometry(), QRect(42, 230, 320, 20));
}

void TestVexorInfoSkin::piecesAreCutAtTheFixedPlaces_data()
{
    QTest::addColumn<int>("row"); // -1: the indicator, -2: the status line
    QTest::addColumn<bool>("bar");
    QTest::addColumn<QRect>("piece");
    QTest::newRow("indicator") << -1 << false << QRect(40, 212, 16, 16);
    QTest::newRow("status line") << -2 << false << QRect(42, 230, 320, 20);
    // Rows are 32 pixels apart: row 2 has its label and bar at y = 42 + 64 = 106. The label covers
    // x 42 to 169 and the bar x 174 to 357.
    for (int r = 0; r < RowCount; ++r) {
        QTest::addRow("row label %d", r) << r << false << QRect(42, 42 + 32 * r, 128, 20);
        QTest::addRow("activity bar %d", r) << r << true << QRect(174, 42 + 32 * r, 184, 20);
    }
}

void TestVexorInfoSkin::piecesAreCutAtTheFixedPlaces()
{
    QFETCH(int, row);
    QFETCH(bool, bar);
    QFETCH(QRect, piece);
    auto window = makeWindow();
    VexorInfo *view = window->monitorView();
    QWidget *widget = nullptr;
    if (row == -1)
        widget = view->findChild<QLabel *>(QStringLiteral("reject"));
    else if (row == -2)
        widget = view->findChild<QLabel *>(QStringLiteral("status"));
    else if (bar)
        widget = view->activityBarAt(row);
    else
        widget = view->rowLabelAt(row);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), piece);
    // Setting an empty text also drops any picture the label held, leaving just the background to
    // compare.
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(QString());
    // The rectangle is both the widget's place and the cut in the skin. The status line's first
    // pixel must thus equal patternAt(42, 230), which is red 184, green 199 and blue 204.
    QCOMPARE(imageDifference(grabbed(widget), m_skin.copy(piece)), QString());
}

void TestVexorInfoSkin::windowShowsSkinLogoAndLight()
{
    auto window = makeWindow();
    // Text depends on the fonts at hand, so labels without a picture are blanked; those with one
    // stay and must match the images painted below.
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->pixmap().isNull())
            label->setText(QString());
    // The conversion makes a separate image, so painting on it leaves m_skin untouched for other
    // tests.
    QImage want = m_skin.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner scope ends the painter before the image is compared.
        QPainter painter(&want);
        painter.drawImage(22, 258, m_logo);
        painter.drawImage(351, 264, QPixmap(lightOffImage).toImage());
    }
    QCOMPARE(imageDifference(grabbed(window.get()), want), QString());
}

QTEST_MAIN(TestVexorInfoSkin)
#include "tst_vexorinfo_skin.moc"
