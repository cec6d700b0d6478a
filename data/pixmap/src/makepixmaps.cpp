// Paints the window skin and the product logo:
//   makepixmaps OUTDIR  ->  OUTDIR/duzodi_skin_1.png, OUTDIR/duzodi_kalpa_logo.png
// The places of the rows, the status line, the indicator and the light follow
// the fixed widget positions of the monitor view; everything else is free.

#include "windowlayout.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>

namespace {

// Places that must agree with the widgets come from WindowLayout, so a change there reaches the
// picture at the next run. The title band, the panel, the glass and the grille have literal
// coordinates below and must be moved by hand.
constexpr int skinWidth = WindowLayout::SkinWidth;
constexpr int skinHeight = WindowLayout::SkinHeight;
// The panel's height of 166 is a literal and does not grow with this count.
constexpr int rowCount = 5;
constexpr int rowTop = WindowLayout::RowTop;
constexpr int rowPitch = WindowLayout::RowStep;
constexpr int barLeft = WindowLayout::BarX;
constexpr int barWidth = WindowLayout::BarWidth;
constexpr int rowHeight = WindowLayout::RowHeight;
constexpr QPoint indicatorAt = WindowLayout::RejectPos;
constexpr QRect statusRect = WindowLayout::StatusRect;
constexpr QPoint lightAt = WindowLayout::LightPos;
constexpr int lightSize = WindowLayout::LightSize;

// main fills both family names before painting starts; font() reads them at each call.
QString family;      // DejaVu Sans, loaded from its file when it is there
QString boldFamily;

// Returns the family name found inside the font file. If the file cannot be loaded or names no
// family, the fallback goes to Qt's font matching instead. The font database needs the
// QGuiApplication to exist.
QString loadFont(const QString &file, const QString &fallback)
{
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0)
        return fallback;
    const QStringList names = QFontDatabase::applicationFontFamilies(id);
    return names.isEmpty() ? fallback : names.first();
}

// Sizes are in pixels, so the text does not change with the screen's resolution. Fractions are
// rounded to whole pixels: 11.5 gives 12 and 8.5 gives 9.
QFont font(double pixels, bool bold, double spacing = 0)
{
    QFont f(bold ? boldFamily : family);
    f.setPixelSize(qRound(pixels));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// Text cut into metal: a dark face with a light line below it.
void engrave(QPainter &p, const QRectF &r, int flags, const QString &text, const QColor &face,
             int lightAlpha = 150)
{
    // The light copy goes first so that the dark face covers it where they overlap and leaves just
    // the lower edge showing.
    p.setPen(QColor(255, 255, 255, lightAlpha));
    p.drawText(r.translated(0, 1), flags, text);
    p.setPen(face);
    p.drawText(r, flags, text);
}

// A rectangle sunk into the surface: shadow on its upper-left, light on its
// lower-right.
void sunkenFrame(QPainter &p, const QRectF &r, double radius, const QColor &dark, const QColor &light)
{
    // Without this the brush left by the caller would fill the frame and hide what lies inside it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, 1));
    // The light outline has the size of the dark one but sits one pixel lower, so its bottom line
    // falls just outside r. The half-pixel offsets put a line of width 1 on whole pixels, which
    // keeps it sharp under antialiasing.
    p.drawRoundedRect(r.adjusted(0.5, 1.5, -0.5, 0.5), radius, radius);
    p.setPen(QPen(dark, 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Fine brushed grain: streaks along x plus a little per-pixel noise.
void brush(QImage &image, const QRect &area, double streak, double grain, quint32 seed)
{
    // A fixed seed repeats the same grain at each run.
    QRandomGenerator rng(seed);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        double row = (rng.generateDouble() - 0.5) * 2 * streak;
        // The cast needs a format with 32 bits per pixel, and the area must lie inside the image,
        // since neither the row nor the column is checked.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            // Each pixel keeps 98.5% of its left neighbour's offset and adds a small random step,
            // at most 0.442 either way for a streak of 2.6. Neighbours therefore stay alike, which
            // gives the long streaks.
            row = row * 0.985 + (rng.generateDouble() - 0.5) * 2 * streak * 0.17;
            const double d = row + (rng.generateDouble() - 0.5) * 2 * grain;
            const QRgb c = line[x];
            // The same offset goes to red, green and blue, so the brightness changes and the tint
            // hardly does. Bounding is needed because qRgba keeps the low eight bits: 257 would
            // turn into 1.
            line[x] = qRgba(qBound(0, qRound(qRed(c) + d), 255), qBound(0, qRound(qGreen(c) + d), 255),
                            qBound(0, qRound(qBlue(c) + d), 255), qAlpha(c));
        }
    }
}

void screw(QPainter &p, QPointF c)
{
    // The bright centre lies up and left of the middle, so the head looks raised under light from
    // that side.
    QRadialGradient g(c - QPointF(1.2, 1.2), 5);
    g.setColorAt(0, QColor(0xf4, 0xf6, 0xf8));
    g.setColorAt(0.7, QColor(0xa9, 0xaf, 0xb6));
    g.setColorAt(1, QColor(0x7d, 0x84, 0x8c));
    p.setPen(QPen(QColor(0x62, 0x69, 0x71), 0.8));
    p.setBrush(g);
    p.drawEllipse(c, 3.8, 3.8);
    p.setPen(QPen(QColor(0x55, 0x5c, 0x64), 1.1));
    p.drawLine(c + QPointF(-2.2, 1.3), c + QPointF(2.2, -1.3));
    p.setPen(QPen(QColor(255, 255, 255, 120), 0.8));
    p.drawLine(c + QPointF(-2.0, 2.1), c + QPointF(2.4, -0.4));
}

QImage paintSkin()
{
    QImage image(skinWidth, skinHeight, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Body: brushed aluminium, lighter at the top.
    QLinearGradient body(0, 0, 0, skinHeight);
    body.setColorAt(0, QColor(0xe6, 0xe9, 0xed));
    body.setColorAt(0.55, QColor(0xd3, 0xd7, 0xdc));
    body.setColorAt(1, QColor(0xbd, 0xc2, 0xc8));
    p.fillRect(image.rect(), body);
    // The painter is closed while brush() writes straight into the scan lines. begin() then resets
    // the painter's settings, so both render hints have to be set again.
    p.end();
    brush(image, image.rect(), 2.6, 1.4, 7);
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Outer edge of the case.
    p.setBrush(Qt::NoBrush);
    p.setPen(QColor(0x4e, 0x55, 0x5e));
    // Runs through the centres of the outermost pixels, so the one-pixel edge is not cut off at
    // the right and bottom.
    p.drawRect(QRectF(0.5, 0.5, skinWidth - 1, skinHeight - 1));
    p.setPen(QColor(255, 255, 255, 190));
    p.drawLine(QPointF(1.5, 1.5), QPointF(skinWidth - 2.5, 1.5));
    p.drawLine(QPointF(1.5, 1.5), QPointF(1.5, skinHeight - 2.5));
    p.setPen(QColor(0x8e, 0x95, 0x9d));
    p.drawLine(QPointF(1.5, skinHeight - 1.5), QPointF(skinWidth - 1.5, skinHeight - 1.5));
    p.drawLine(QPointF(skinWidth - 1.5, 1.5), QPointF(skinWidth - 1.5, skinHeight - 1.5));

    for (QPointF c : {QPointF(10, 10), QPointF(skinWidth - 10, 10), QPointF(10, skinHeight - 10),
                      QPointF(skinWidth - 10, skinHeight - 10)})
        screw(p, c);

    // Title band: dark slate with the tool's name.
    const QRectF band(20, 8, skinWidth - 40, 22);
    // Drawn one pixel outside the band and before it, so the band's fill leaves the rim visible.
    // sunkenFrame also changes pen and brush, which is why they are set after it.
    sunkenFrame(p, band.adjusted(-1, -1, 1, 1), 5, QColor(0, 0, 0, 70), QColor(255, 255, 255, 200));
    QLinearGradient slate(0, band.top(), 0, band.bottom());
    slate.setColorAt(0, QColor(0x44, 0x4f, 0x5c));
    slate.setColorAt(0.5, QColor(0x2c, 0x34, 0x3e));
    slate.setColorAt(1, QColor(0x20, 0x26, 0x2e));
    p.setPen(QColor(0x1a, 0x1f, 0x25));
    p.setBrush(slate);
    p.drawRoundedRect(band.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QColor(255, 255, 255, 45));
    p.drawLine(QPointF(band.left() + 4, band.top() + 1.5), QPointF(band.right() - 4, band.top() + 1.5));
    // A thin accent in the product blue under the name.
    QLinearGradient accent(band.left() + 20, 0, band.left() + 160, 0);
    accent.setColorAt(0, QColor(0x5c, 0x9a, 0xd8, 230));
    accent.setColorAt(1, QColor(0x33, 0x66, 0x99, 0));
    // The gradient ends 140 pixels after the start of this 150-pixel strip; the last 10 keep its
    // transparent end colour, so the accent has no hard edge.
    p.fillRect(QRectF(band.left() + 20, band.bottom() - 4, 150, 1.5), accent);

    p.setFont(font(11.5, true, 1.6));
    p.setPen(QColor(0, 0, 0, 160));
    // Two pixels less in height lift the centred text by one, away from the accent. The dark copy
    // lies above the light letters, the reverse of engrave(), which suits light text on a dark
    // ground. The words become pixels of the picture and are not translated.
    const QRectF title(band.left() + 20, band.top(), 220, band.height() - 2);
    p.drawText(title.translated(0, -1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TRACE RECEIVER"));
    p.setPen(QColor(0xee, 0xf2, 0xf6));
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TRACE RECEIVER"));
    p.setFont(font(9.5, false, 0.6));
    p.setPen(QColor(0xa8, 0xbc, 0xd0));
    p.drawText(QRectF(band.left(), band.top(), band.width() - 14, band.height() - 1),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Corvane KalpaWorks"));

    // Channel panel: a light, slightly sunk plate behind the five rows.
    const QRectF panel(20, 35, skinWidth - 40, 166);
    QLinearGradient plate(0, panel.top(), 0, panel.bottom());
    plate.setColorAt(0, QColor(0xf1, 0xf2, 0xf1));
    plate.setColorAt(1, QColor(0xe2, 0xe5, 0xe3));
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRoundedRect(panel, 6, 6);
    // The frame follows the plate, whose fill would otherwise cover the lines that lie inside the
    // panel.
    sunkenFrame(p, panel, 6, QColor(0x7f, 0x87, 0x90), QColor(255, 255, 255, 230));
    p.setPen(QColor(0, 0, 0, 22));
    p.drawLine(QPointF(panel.left() + 5, panel.top() + 1.5), QPointF(panel.right() - 5, panel.top() + 1.5));

    for (int r = 0; r < rowCount; ++r) {
        const int y = rowTop + rowPitch * r;
        // Trough of the activity bar with its unlit cells.
        const QRectF trough(barLeft, y + 2, barWidth, rowHeight - 4);
        QLinearGradient groove(0, trough.top(), 0, trough.bottom());
        groove.setColorAt(0, QColor(0xc4, 0xc9, 0xcc));
        groove.setColorAt(1, QColor(0xd9, 0xdd, 0xdf));
        p.setPen(Qt::NoPen);
        p.setBrush(groove);
        p.drawRoundedRect(trough, 3, 3);
        sunkenFrame(p, trough, 3, QColor(0x8d, 0x95, 0x9b), QColor(255, 255, 255, 235));
        p.setPen(QColor(0, 0, 0, 30));
        p.drawLine(QPointF(trough.left() + 3, trough.top() + 1.5), QPointF(trough.right() - 3, trough.top() + 1.5));
        // Cells repeat every 8 pixels: 6 lit by the fill and a gap of 1 on each side. The
        // condition leaves out a cell that would not fit whole: a bar 100 wide gets 12 cells,
        // ending at 96.
        for (int x = 0; x + 8 <= barWidth; x += 8) {
            const QRectF cell(barLeft + x + 1, y + 7, 6, 6);
            p.fillRect(cell, QColor(0xbb, 0xc0, 0xc3));
            // bottom() of a QRectF is top plus height, so this light line starts on the first
            // pixel row below the cell.
            p.fillRect(QRectF(cell.left(), cell.bottom(), 6, 1), QColor(255, 255, 255, 90));
        }
        // Engraved rule between the rows.
        if (r + 1 < rowCount) {
            // The half puts each line of the pair on one pixel row: dark at ry, light directly
            // below it. The last row gets no rule.
            const double ry = y + rowHeight + 5.5;
            p.setPen(QColor(0, 0, 0, 26));
            p.drawLine(QPointF(36, ry), QPointF(barLeft + barWidth, ry));
            p.setPen(QColor(255, 255, 255, 200));
            p.drawLine(QPointF(36, ry + 1), QPointF(barLeft + barWidth, ry + 1));
        }
    }

    // Message window: indicator and status line behind pale green glass.
    const QRectF lcd(22, 208, skinWidth - 44, 45);
    // The rim lies two pixels outside the glass and is painted first, so the glass does not cover
    // it.
    sunkenFrame(p, lcd.adjusted(-2, -2, 2, 2), 6, QColor(0x7b, 0x83, 0x8b), QColor(255, 255, 255, 230));
    QLinearGradient glass(0, lcd.top(), 0, lcd.bottom());
    glass.setColorAt(0, QColor(0xc6, 0xd2, 0xba));
    // The colour brightens within the first 12% of the height, about 5 of 45 pixels, which looks
    // like a shadow cast by the upper rim.
    glass.setColorAt(0.12, QColor(0xd6, 0xe0, 0xca));
    glass.setColorAt(1, QColor(0xcb, 0xd6, 0xbe));
    p.setPen(QColor(0x5e, 0x68, 0x58));
    p.setBrush(glass);
    p.drawRoundedRect(lcd.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QColor(0, 0, 0, 40));
    p.drawLine(QPointF(lcd.left() + 4, lcd.top() + 1.5), QPointF(lcd.right() - 4, lcd.top() + 1.5));
    // Socket of the indicator, and its legend.
    const QPointF socket(indicatorAt.x() + 8, indicatorAt.y() + 8);
    // The light centre is shifted down and right, opposite to the one in screw(), so the disc
    // looks hollow instead of raised.
    QRadialGradient hollow(socket + QPointF(1, 1.5), 8);
    hollow.setColorAt(0, QColor(0xd9, 0xe2, 0xcf));
    hollow.setColorAt(0.75, QColor(0xc0, 0xcb, 0xb3));
    hollow.setColorAt(1, QColor(0x9c, 0xa7, 0x90));
    p.setPen(Qt::NoPen);
    p.setBrush(hollow);
    p.drawEllipse(socket, 7.5, 7.5);
    p.setFont(font(8, true, 1.0));
    p.setPen(QColor(0x4d, 0x58, 0x48));
    // The text starts 22 pixels from the indicator's left edge and is centred over 16 pixels of
    // height, in line with the middle of the socket.
    p.drawText(QRectF(indicatorAt.x() + 22, indicatorAt.y(), 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("UNRECOGNISED LINES"));
    p.setPen(QColor(0x5e, 0x68, 0x58, 90));
    p.drawLine(QPointF(indicatorAt.x() + 2, statusRect.top() - 1.5),
               QPointF(lcd.right() - 8, statusRect.top() - 1.5));

    // Bezel of the connection light, and its legend.
    const QPointF lamp(lightAt.x() + lightSize / 2.0, lightAt.y() + lightSize / 2.0);
    // The ring runs from dark at the upper left to light at the lower right, and the collar runs
    // the other way. The opposed shading gives the bezel its depth. Radii of 12.5 and 10.5 leave 2
    // pixels of the ring in sight.
    QLinearGradient ring(lamp - QPointF(11, 11), lamp + QPointF(11, 11));
    ring.setColorAt(0, QColor(0x6d, 0x74, 0x7c));
    ring.setColorAt(1, QColor(0xf8, 0xfa, 0xfc));
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(lamp, 12.5, 12.5);
    QLinearGradient collar(lamp - QPointF(10, 10), lamp + QPointF(10, 10));
    collar.setColorAt(0, QColor(0xf2, 0xf4, 0xf6));
    collar.setColorAt(1, QColor(0x80, 0x87, 0x8f));
    p.setBrush(collar);
    p.drawEllipse(lamp, 10.5, 10.5);
    p.setBrush(QColor(0x8a, 0x8e, 0x93));
    // The grey bed is half a pixel larger than the light on each side, so it surrounds the light's
    // square.
    p.drawRect(QRectF(lightAt.x() - 0.5, lightAt.y() - 0.5, lightSize + 1, lightSize + 1));
    p.setFont(font(8, true, 1.2));
    // The box ends 18 pixels left of the light, and the text is aligned to that end, so a longer
    // legend would grow to the left, away from the bezel.
    engrave(p, QRectF(lightAt.x() - 70, lightAt.y(), 52, lightSize), Qt::AlignRight | Qt::AlignVCenter,
            QStringLiteral("LINK"), QColor(0x4a, 0x52, 0x5b));

    // Perforated grille between the logo and the light.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 20; ++col) {
            // Odd rows move right by 3, half the spacing of 6, which staggers the holes. Row 0
            // starts at 170.5 and row 1 at 173.5; the last centre is at 287.5, 288.5.
            const QPointF hole(170.5 + 6 * col + (row % 2) * 3, 270.5 + 6 * row);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawEllipse(hole + QPointF(0.5, 0.7), 1.7, 1.7);
            p.setBrush(QColor(0x33, 0x39, 0x40));
            p.drawEllipse(hole, 1.6, 1.6);
        }
    }
    p.end();
    return image;
}

QImage paintLogo()
{
    QImage image(124, 48, QImage::Format_ARGB32);
    // The ground stays transparent, so whatever lies under the logo shows around the emblem and
    // the letters.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Emblem: a blue disc with a cycle drawn in white.
    const QPointF c(21, 24);
    const double radius = 18.5;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawEllipse(c + QPointF(0.6, 1.2), radius + 0.5, radius + 0.5);
    // The centre is moved up and left, so the far edge of the disc lies 28.5 away from it. The
    // gradient's radius of 31.45 reaches beyond that, and the edge gets nearly the darkest colour.
    QRadialGradient disc(c - QPointF(6, 8), radius * 1.7);
    disc.setColorAt(0, QColor(0x6f, 0xa6, 0xde));
    disc.setColorAt(0.45, QColor(0x33, 0x66, 0x99));
    disc.setColorAt(1, QColor(0x0e, 0x2f, 0x55));
    p.setPen(QPen(QColor(0x0b, 0x26, 0x45), 1));
    p.setBrush(disc);
    p.drawEllipse(c, radius, radius);

    QPen stroke(QColor(0xff, 0xff, 0xff), 3.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    const QRectF orbit(c.x() - 10.5, c.y() - 10.5, 21, 21);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
    // at 60 degrees and spans 290, which leaves a gap of 70 for the arrowhead.
    p.drawArc(orbit, 60 * 16, 290 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Arrowhead closing the cycle.
    QPainterPath head;
    // The arc's starting point: 0.5 and 0.866 are the cosine and sine of 60 degrees, and y is
    // negative because it grows downwards. A change of the start angle or of the radius 10.5 must
    // be repeated here.
    const QPointF tip = c + QPointF(10.5 * 0.5, -10.5 * 0.866);
    head.moveTo(tip + QPointF(-4.2, -3.6));
    head.lineTo(tip + QPointF(3.8, 0.2));
    head.lineTo(tip + QPointF(-2.6, 4.6));
    head.closeSubpath();
    p.drawPath(head);
    p.drawEllipse(c, 3.2, 3.2);

    // Gloss over the upper half of the disc.
    QPainterPath gloss;
    // The ellipse ends at y 26.5 and the shine is fully transparent from 26 on, so the gloss has
    // no visible lower edge.
    gloss.addEllipse(QRectF(c.x() - radius + 3, c.y() - radius + 1.5, 2 * radius - 6, radius + 1));
    QLinearGradient shine(0, c.y() - radius, 0, c.y() + 2);
    shine.setColorAt(0, QColor(255, 255, 255, 120));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    p.drawPath(gloss);

    // Word mark.
    p.setFont(font(8.5, true, 2.2));
    p.setPen(QColor(255, 255, 255, 160));
    const QRectF maker(45, 6, 80, 12);
    p.drawText(maker.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CORVANE"));
    p.setPen(QColor(0x33, 0x66, 0x99));
    p.drawText(maker, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CORVANE"));

    p.setFont(font(25, true, -0.6));
    const QRectF product(44, 15, 80, 30);
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(product.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kalpa"));
    QLinearGradient ink(0, product.top() + 6, 0, product.bottom() - 4);
    ink.setColorAt(0, QColor(0x2f, 0x3b, 0x48));
    ink.setColorAt(1, QColor(0x12, 0x18, 0x20));
    // drawText colours letters with the pen, so the gradient has to be the pen's brush to shade
    // them from top to bottom.
    p.setPen(QPen(QBrush(ink), 1));
    p.drawText(product, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kalpa"));
    p.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QGuiApplication, which picks its platform while it is constructed. The
    // default lets the tool run without a display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application exists, because Qt takes its own options out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: makepixmaps OUTDIR\n");
        return 2;
    }
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    family = loadFont(dejavu + QStringLiteral("DejaVuSans.ttf"), QStringLiteral("DejaVu Sans"));
    // The bold file falls back to the family just loaded, so this order matters; font() then asks
    // that family for bold.
    boldFamily = loadFont(dejavu + QStringLiteral("DejaVuSans-Bold.ttf"), family);

    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString skin = out.filePath(QStringLiteral("duzodi_skin_1.png"));
    const QString logo = out.filePath(QStringLiteral("duzodi_kalpa_logo.png"));
    // The skin is opaque, so it can drop its alpha channel; the logo needs its own. If the skin
    // cannot be saved, the logo is not painted at all. The output directory must exist, as saving
    // does not create it.
    if (!paintSkin().convertToFormat(QImage::Format_RGB32).save(skin, "PNG", 9)
        || !paintLogo().save(logo, "PNG", 9)) {
        std::fprintf(stderr, "makepixmaps: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
