/*
 * Checks pixel by pixel how the progress bar paints itself: a background piece with dark cells
 * laid over it from the left. A test sets a size, a patterned background and a value, takes a
 * picture with grabBar() and hands it to mismatch(), which works out the wanted colour of each
 * pixel from the number of cells. The expected number follows one rule throughout: the filled
 * width is value * width / steps, rounded down, and a cell that has been started is drawn whole.
 * The pixel helpers assume a bar 20 pixels high and cells 8 pixels wide.
 */
#include "progress.h"

#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>

namespace {

// The colour of the segment picture, opaque. A new segment colour has to be entered here as well.
const QRgb cellColour = qRgb(0x48, 0x48, 0x48);

// A background that differs at every pixel, so any shift, scaling or
// overpainting of the piece shows up; it never contains the cell colour.
QRgb backgroundAt(int x, int y)
{
    // Red stays within 100 to 249, so it never equals the cell's 72. Columns repeat only after 450
    // pixels, more than the widest bar of 300, and green stays below 256 up to row 22.
    return qRgb(100 + x % 150, 120 + 6 * y, 200 - x % 90);
}

QPixmap patternedPiece(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, backgroundAt(x, y));
    return QPixmap::fromImage(image);
}

// grab() paints the widget at once, without showing it or running an event loop, so a picture
// always reflects the calls made just before.
QImage grabBar(Progress &bar)
{
    return bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares every pixel with the background plus `cells` cells from the left;
// returns an empty string or the first difference.
QString mismatch(const QImage &image, int cells)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int cell = x / 8;
            const int inCell = x % 8;
            // A cell is dark in columns 1 to 6 of its 8. Vertically it is centred: (20 - 8) / 2 =
            // 6, plus the clear border gives rows 7 to 12. For example, x = 9 is column 1 of cell
            // 1 and dark once two cells are shown.
            const bool dark = cell < cells && inCell >= 1 && inCell <= 6 && y >= 7 && y <= 12;
            const QRgb want = dark ? cellColour : backgroundAt(x, y);
            const QRgb got = image.pixel(x, y);
            if (got != want)
                return QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                    .arg(x).arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(want, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// Cells counted in the picture itself: the top-left pixel of each cell slot.
int cellsShown(const QImage &image)
{
    int count = 0;
    // Starts at the first dark column and steps by slot. Slots whose dark part would run past the
    // right edge are left out: 184 pixels hold 23, while 100 pixels hold 12.
    for (int x = 1; x + 5 < image.width(); x += 8)
        if (image.pixel(x, 7) == cellColour)
            ++count;
    return count;
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void construction();
    void rowBar_data();
    void rowBar();
    void noTextAtAnyValue();
    void resetShowsBackgroundOnly();
    void valuesOutsideTheRangeAreIgnored();
    void otherSizes_data();
    void otherSizes();
    void emptyRangeShowsBackgroundOnly();
    void newPieceIsPainted();
};

void TestProgress::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// A plain QProgressBar starts at value -1 with a range of 0 to 100 and visible text, so these
// values show what Progress sets itself.
void TestProgress::construction()
{
    Progress bar;
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), 32);
    QCOMPARE(bar.value(), 0);
    QVERIFY(!bar.isTextVisible());
    QVERIFY(bar.parent() == nullptr);
    QVERIFY(bar.objectName().isEmpty());

    QWidget parent;
    Progress child(&parent);
    QCOMPARE(child.parentWidget(), &parent);
    // The child lives on the stack, so the parent must not be left owning it.
    child.setParent(nullptr);
}

// The bar is 184 pixels wide, 23 slots of 8. Step 3 fills 3 * 184 / 32 = 17 pixels and starts a
// third cell; step 4 fills 23 and is still in it. Step 31 fills 178, which already reaches the
// last cell.
void TestProgress::rowBar_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("cells");

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one step already shows a cell") << 1 << 1;
    QTest::newRow("two steps") << 2 << 2;
    QTest::newRow("three steps") << 3 << 3;
    QTest::newRow("four steps, same as three") << 4 << 3;
    QTest::newRow("quarter") << 8 << 6;
    QTest::newRow("half") << 16 << 12;
    QTest::newRow("three quarters") << 24 << 18;
    QTest::newRow("one short of full, same as full") << 31 << 23;
    QTest::newRow("full") << 32 << 23;
}

void TestProgress::rowBar()
{
    QFETCH(int, value);
    QFETCH(int, cells);

    Progress bar;
    bar.setFixedSize(184, 20);
    bar.setBackgroundPiece(patternedPiece(184, 20));
    bar.setValue(value);
    QCOMPARE(bar.value(), value);

    const QImage image = grabBar(bar);
    QCOMPARE(image.size(), QSize(184, 20));
    // The count comes first because a wrong number of cells is easier to read than the first
    // differing pixel.
    QCOMPARE(cellsShown(image), cells);
    QCOMPARE(mismatch(image, cells), QString());
}

void TestProgress::noTextAtAnyValue()
{
    // Even with the base class asked for its text, nothing but cells appears.
    Progress bar;
    bar.setFixedSize(184, 20);
    bar.setBackgroundPiece(patternedPiece(184, 20));
    bar.setTextVisible(true);
    bar.setFormat(QStringLiteral("%p% %v/%m"));
    for (int value = 0; value <= 32; ++value) {
        bar.setValue(value);
        // Multiplying before dividing matters: 184 / 32 alone would be cut to 5. Value 5 fills 28
        // pixels, and (28 + 7) / 8 gives 4 cells.
        const int filled = value * 184 / 32;
        const int cells = (filled + 7) / 8;
        QCOMPARE(mismatch(grabBar(bar), cells), QString());
    }
}

void TestProgress::resetShowsBackgroundOnly()
{
    Progress bar;
    bar.setFixedSize(184, 20);
    bar.setBackgroundPiece(patternedPiece(184, 20));
    // Filled completely first, so a cell left over after the reset would show.
    bar.setValue(32);
    QCOMPARE(mismatch(grabBar(bar), 23), QString());

    // QProgressBar puts the value one below the minimum, here -1. That is outside the range, and
    // the bar must draw no cell for it.
    bar.reset();
    QCOMPARE(bar.value(), -1);
    QCOMPARE(mismatch(grabBar(bar), 0), QString());

    // And it comes back from the reset state.
    bar.setValue(1);
    QCOMPARE(mismatch(grabBar(bar), 1), QString());
}

void TestProgress::valuesOutsideTheRangeAreIgnored()
{
    // Qt keeps the last value in range; callers cut their counts to 32.
    Progress bar;
    bar.setFixedSize(184, 20);
    bar.setBackgroundPiece(patternedPiece(184, 20));
    bar.setValue(10);
    // The value is dropped, not cut to 32. The bar stays at 10, which fills 57 pixels and shows 8
    // cells.
    bar.setValue(33);
    QCOMPARE(bar.value(), 10);
    bar.setValue(-5);
    QCOMPARE(bar.value(), 10);
    QCOMPARE(mismatch(grabBar(bar), 8), QString());
}

// The row names give the filled width. 30 pixels need 4 cells, although the last one reaches to
// 32. The last row fills 150 pixels like the one of 300 pixels and shows the same 19 cells: only
// the filled width counts.
void TestProgress::otherSizes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("cells");

    QTest::newRow("100 px, 10 steps, 3: 30 px") << 100 << 10 << 3 << 4;
    QTest::newRow("64 px, 8 steps, full: 64 px") << 64 << 8 << 8 << 8;
    QTest::newRow("64 px, 8 steps, 1: exactly one cell") << 64 << 8 << 1 << 1;
    QTest::newRow("300 px, 100 steps, 50: 150 px") << 300 << 100 << 50 << 19;
    QTest::newRow("16 px, 32 steps, 1: rounds to 0 px") << 16 << 32 << 1 << 0;
    QTest::newRow("16 px, 32 steps, 2: 1 px") << 16 << 32 << 2 << 1;
    QTest::newRow("200 px, 4 steps, 3: 150 px") << 200 << 4 << 3 << 19;
}

void TestProgress::otherSizes()
{
    QFETCH(int, width);
    QFETCH(int, steps);
    QFETCH(int, value);
    QFETCH(int, cells);

    Progress bar;
    // The range must be set before the value: with the default maximum of 32, the value 50 would
    // be ignored.
    bar.setRange(0, steps);
    bar.setFixedSize(width, 20);
    bar.setBackgroundPiece(patternedPiece(width, 20));
    bar.setValue(value);
    const QImage image = grabBar(bar);
    QCOMPARE(image.size(), QSize(width, 20));
    QCOMPARE(cellsShown(image), cells);
    QCOMPARE(mismatch(image, cells), QString());
}

void TestProgress::emptyRangeShowsBackgroundOnly()
{
    // A range without steps must not divide by zero.
    Progress bar;
    bar.setFixedSize(184, 20);
    bar.setBackgroundPiece(patternedPiece(184, 20));
    // QProgressBar takes equal limits of 0 as a busy display; this bar is expected to show its
    // background alone.
    bar.setRange(0, 0);
    bar.setValue(0);
    QCOMPARE(mismatch(grabBar(bar), 0), QString());
}

void TestProgress::newPieceIsPainted()
{
    Progress bar;
    bar.setFixedSize(184, 20);
    QPixmap plain(184, 20);
    // A new pixmap has undefined content until it is filled.
    plain.fill(Qt::white);
    bar.setBackgroundPiece(plain);
    bar.setValue(8);
    // The corner lies outside the dark part of the first cell, so it shows the background although
    // six cells are drawn.
    QCOMPARE(grabBar(bar).pixel(0, 0), qRgb(255, 255, 255));

    // No value is set after this. The new piece must appear by itself, with the cells unchanged: 8
    // fills 46 pixels, which makes 6.
    bar.setBackgroundPiece(patternedPiece(184, 20));
    QCOMPARE(bar.backgroundPiece().size(), QSize(184, 20));
    QCOMPARE(mismatch(grabBar(bar), 6), QString());
}

// Widgets need a full QApplication, which this macro creates when the test is built with Qt
// Widgets.
QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
