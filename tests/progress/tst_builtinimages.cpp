/*
 * Checks the pictures compiled into the program twice: as XPM text and as decoded pixels.
 * readXpm() parses the text on its own and records the first fault, while imageOf() sends the same
 * array through QPixmap and returns an ARGB32 image for the pixel helpers. The table-driven
 * images() test joins both views, and the remaining tests look at what single pictures must show,
 * such as clear corners or a green lamp. init() runs before each test and turns any warning into a
 * failure, so a complaint from Qt's XPM reader is not missed.
 */
#include "builtinimages.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using Xpm = const char *const *;
// Lets a test table hold the pointer. The rows convert with Xpm(...) because the pictures are
// arrays and the column expects exactly this pointer type.
Q_DECLARE_METATYPE(Xpm)

namespace {

// What readXpm() found. The numbers come from the header and the containers from the lines below
// it; with a fault set, they hold only what was read up to that point.
struct XpmTable
{
    int width = 0;
    int height = 0;
    int colours = 0;
    int charsPerPixel = 0;
    QHash<QByteArray, QByteArray> colourOf;  // key -> "None" or "#RRGGBB"
    // Keys that occur in the pixel rows. If there are fewer than in colourOf, the table defines a
    // colour that no pixel uses.
    QSet<QByteArray> used;
    // Empty when the text is well formed, otherwise a description of the first problem.
    QString fault;
};

// Reads the XPM lines the way the format defines them and notes the first
// thing that does not fit.
XpmTable readXpm(Xpm xpm)
{
    XpmTable t;
    // The header is width, height, colours and characters per pixel, parted by single spaces; a
    // double space would yield an empty fifth field and be reported. The pointer carries no
    // length, so these counts alone decide how many lines are read.
    const QList<QByteArray> head = QByteArray(xpm[0]).split(' ');
    if (head.size() != 4) {
        t.fault = QStringLiteral("header has %1 fields").arg(head.size());
        return t;
    }
    t.width = head[0].toInt();
    t.height = head[1].toInt();
    t.colours = head[2].toInt();
    t.charsPerPixel = head[3].toInt();
    for (int i = 1; i <= t.colours; ++i) {
        const QByteArray line(xpm[i]);
        // The key is cut by length and not at the first space, because a space may itself be a key
        // character in XPM.
        const QByteArray key = line.left(t.charsPerPixel);
        const QByteArray rest = line.mid(t.charsPerPixel);
        if (!rest.startsWith(" c ")) {
            t.fault = QStringLiteral("colour line %1 is '%2'").arg(i).arg(QString::fromLatin1(line));
            return t;
        }
        // Without this check insert() would silently replace the first colour.
        if (t.colourOf.contains(key)) {
            t.fault = QStringLiteral("key '%1' defined twice").arg(QString::fromLatin1(key));
            return t;
        }
        t.colourOf.insert(key, rest.mid(3));
    }
    // Pixel rows follow the colour lines: with 174 colours, row 0 is string 175.
    for (int y = 0; y < t.height; ++y) {
        const QByteArray row(xpm[1 + t.colours + y]);
        // For a light this is 15 * 2 = 30 characters. Checking it first means the slices below are
        // full keys.
        if (row.size() != t.width * t.charsPerPixel) {
            t.fault = QStringLiteral("row %1 has %2 characters").arg(y).arg(row.size());
            return t;
        }
        for (int x = 0; x < t.width; ++x) {
            const QByteArray key = row.mid(x * t.charsPerPixel, t.charsPerPixel);
            if (!t.colourOf.contains(key)) {
                t.fault = QStringLiteral("row %1 uses unknown key '%2'").arg(y).arg(QString::fromLatin1(key));
                return t;
            }
            t.used.insert(key);
        }
    }
    return t;
}

// Goes through QPixmap, so the tests see what Qt makes of the text. The fixed format makes pixel()
// values and whole images comparable whatever format the pixmap uses inside.
QImage imageOf(Xpm xpm)
{
    return QPixmap(xpm).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isClear(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) == 0;
}

// Counts only fully opaque pixels, so the clear entry drops out: the program icon has 17 table
// entries but 16 colours here.
int distinctOpaqueColours(const QImage &image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                seen.insert(image.pixel(x, y));
    return seen.size();
}

// Compares alpha along with the colour. qRgb() sets alpha to 255, so a clear pixel cannot match a
// colour built with it.
bool contains(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}

} // namespace

class TestBuiltinImages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void images_data();
    void images();
    void lightsAreOpaque();
    void lightsShareTheirPlate();
    void lightColours();
    void iconAndBadgeHaveClearCorners();
    void namedColours();
    void segment();
    void programIconIsTheIconImage();
};

// Qt Test calls this before each test function and each data row. The setting lasts for one run
// only, which is why it is made here and not once at the start.
void TestBuiltinImages::init()
{
    // The XPM reader warns about any malformed line.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// The opaque count is the header's colour count, less one where the table has a "None" entry: 37
// gives 36 for the badge, while the lights have no clear entry and keep 174 and 214.
void TestBuiltinImages::images_data()
{
    QTest::addColumn<Xpm>("xpm");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("opaqueColours");
    QTest::addColumn<bool>("hasClear");

    QTest::newRow("program icon") << Xpm(programIconImage) << QByteArray("32 32 17 1") << QSize(32, 32) << 16 << true;
    QTest::newRow("light off") << Xpm(lightOffImage) << QByteArray("15 15 174 2") << QSize(15, 15) << 174 << false;
    QTest::newRow("light on") << Xpm(lightOnImage) << QByteArray("15 15 214 2") << QSize(15, 15) << 214 << false;
    QTest::newRow("reject badge") << Xpm(rejectImage) << QByteArray("16 16 37 1") << QSize(16, 16) << 36 << true;
    QTest::newRow("bar segment") << Xpm(segmentImage) << QByteArray("8 8 2 1") << QSize(8, 8) << 1 << true;
}

void TestBuiltinImages::images()
{
    QFETCH(Xpm, xpm);
    QFETCH(QByteArray, header);
    QFETCH(QSize, size);
    QFETCH(int, opaqueColours);
    QFETCH(bool, hasClear);

    // Comes before readXpm(), which takes its loop limits from this very line.
    QCOMPARE(QByteArray(xpm[0]), header);

    const XpmTable table = readXpm(xpm);
    QCOMPARE(table.fault, QString());
    QCOMPARE(table.colourOf.size(), table.colours);
    QCOMPARE(table.used.size(), table.colours);  // every colour of the table is used
    QCOMPARE(table.colourOf.values().contains("None"), hasClear);

    // From here on Qt's own reader is tested. An alpha channel is expected exactly where the text
    // has a "None" colour.
    const QPixmap pixmap(xpm);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), size);
    QCOMPARE(pixmap.hasAlphaChannel(), hasClear);

    // The colour values themselves are distinct, not only their keys.
    QCOMPARE(distinctOpaqueColours(imageOf(xpm)), opaqueColours);
}

void TestBuiltinImages::lightsAreOpaque()
{
    for (Xpm xpm : {Xpm(lightOffImage), Xpm(lightOnImage)}) {
        const QImage image = imageOf(xpm);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 255);
    }
}

void TestBuiltinImages::lightsShareTheirPlate()
{
    // Switching the light changes the lamp only: outside the lamp's ring the
    // two pictures agree up to shading noise.
    const QImage off = imageOf(lightOffImage);
    const QImage on = imageOf(lightOnImage);
    // Must hold before the loop, which uses the coordinates of one picture to read the other.
    QCOMPARE(off.size(), on.size());
    int compared = 0;
    for (int y = 0; y < off.height(); ++y) {
        for (int x = 0; x < off.width(); ++x) {
            // Distance from the pixel's centre to the picture's centre, 15 / 2 = 7.5. Pixel (0, 0)
            // gives -7 and -7, so 98 against 57.76: outside the ring and compared. Pixel (7, 0)
            // gives 49 and is skipped.
            const double dx = x + 0.5 - 7.5;
            const double dy = y + 0.5 - 7.5;
            if (dx * dx + dy * dy < 7.6 * 7.6)
                continue;
            const QRgb a = off.pixel(x, y);
            const QRgb b = on.pixel(x, y);
            QVERIFY2(qAbs(qRed(a) - qRed(b)) <= 4 && qAbs(qGreen(a) - qGreen(b)) <= 4
                         && qAbs(qBlue(a) - qBlue(b)) <= 4,
                     qPrintable(QStringLiteral("plate differs at (%1, %2)").arg(x).arg(y)));
            ++compared;
        }
    }
    // Keeps the test from passing on nothing. With 15 by 15 pixels the ring leaves 12 pixels in
    // each corner, 48 in all.
    QVERIFY(compared >= 40);
}

void TestBuiltinImages::lightColours()
{
    // Averaged over the glass: lit reads green, off a dark neutral grey.
    const auto glassMean = [](const QImage &image) {
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const double dx = x + 0.5 - 7.5;
                const double dy = y + 0.5 - 7.5;
                // A radius of 5 stays well inside the ring used for the plate. It takes in 69
                // pixels of a 15 by 15 picture, so the division by n below is sound.
                if (dx * dx + dy * dy < 5.0 * 5.0) {
                    const QRgb p = image.pixel(x, y);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                    ++n;
                }
            }
        }
        return QList<double>{r / n, g / n, b / n};
    };
    // The means are in the order red, green, blue. Lit asks for a strong green that leads both
    // others by more than 60; off asks for neighbouring channels within 12 of each other and a
    // green below 110.
    const QList<double> lit = glassMean(imageOf(lightOnImage));
    QVERIFY2(lit[1] > 200 && lit[1] > lit[0] + 60 && lit[1] > lit[2] + 60,
             qPrintable(QStringLiteral("lit glass %1 %2 %3").arg(lit[0]).arg(lit[1]).arg(lit[2])));
    const QList<double> off = glassMean(imageOf(lightOffImage));
    QVERIFY2(qAbs(off[0] - off[1]) < 12 && qAbs(off[1] - off[2]) < 12 && off[1] < 110,
             qPrintable(QStringLiteral("off glass %1 %2 %3").arg(off[0]).arg(off[1]).arg(off[2])));
}

void TestBuiltinImages::iconAndBadgeHaveClearCorners()
{
    for (Xpm xpm : {Xpm(programIconImage), Xpm(rejectImage)}) {
        const QImage image = imageOf(xpm);
        const int r = image.width() - 1;
        const int b = image.height() - 1;
        QVERIFY(isClear(image, 0, 0));
        QVERIFY(isClear(image, r, 0));
        QVERIFY(isClear(image, 0, b));
        QVERIFY(isClear(image, r, b));
    }
    // The badge is round: its middle and the middles of its sides are solid.
    const QImage badge = imageOf(rejectImage);
    // With 16 pixels there is no exact middle; 8 is the one just past it. The sides are columns
    // and rows 0 and 15.
    QVERIFY(!isClear(badge, 8, 8));
    QVERIFY(!isClear(badge, 0, 8));
    QVERIFY(!isClear(badge, 8, 0));
    QVERIFY(!isClear(badge, 15, 8));
    QVERIFY(!isClear(badge, 8, 15));
}

void TestBuiltinImages::namedColours()
{
    const QImage icon = imageOf(programIconImage);
    QVERIFY(contains(icon, qRgb(0x33, 0x66, 0x99)));  // the cog's body
    QVERIFY(contains(icon, qRgb(0x00, 0x33, 0x66)));  // its outline
    QVERIFY(contains(icon, qRgb(0xFF, 0xFF, 0xFF)));
    QVERIFY(contains(icon, qRgb(0x00, 0x00, 0x00)));
    const QImage badge = imageOf(rejectImage);
    QVERIFY(contains(badge, qRgb(0x7D, 0x56, 0x56)));
    QVERIFY(contains(badge, qRgb(0xFF, 0xFF, 0xFF)));  // the exclamation mark
}

// The segment is a solid 6 by 6 square inside a clear border one pixel wide. That border makes the
// gap between cells set side by side, and tst_progress.cpp counts on the same layout.
void TestBuiltinImages::segment()
{
    const QImage image = imageOf(segmentImage);
    QCOMPARE(image.size(), QSize(8, 8));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool border = x == 0 || y == 0 || x == 7 || y == 7;
            // Only alpha is checked on the border, since the colour of a clear pixel cannot be
            // seen.
            if (border)
                QVERIFY2(isClear(image, x, y), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            else
                QCOMPARE(image.pixel(x, y), qRgb(0x48, 0x48, 0x48));
        }
    }
}

void TestBuiltinImages::programIconIsTheIconImage()
{
    const QPixmap icon = programIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(32, 32));
    // Both sides are in ARGB32, so this compares the pictures pixel by pixel.
    QCOMPARE(icon.toImage().convertToFormat(QImage::Format_ARGB32), imageOf(programIconImage));
}

// QPixmap needs a GUI application object, so the guiless main would not do here.
QTEST_MAIN(TestBuiltinImages)
#include "tst_builtinimages.moc"
