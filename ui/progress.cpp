#include "progress.h"

#include <QPaintEvent>
#include <QPainter>

namespace {
constexpr int cellPitch = 8;
constexpr int cellTop = 6;
}

Progress::Progress(QWidget *parent)
    : QProgressBar(parent)
{
    setRange(0, totalSteps);
    setValue(0);
    setTextVisible(false);
}

void Progress::setBackgroundPiece(const QPixmap &piece)
{
    background = piece;
    update();
}

void Progress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, background);

    // No steps (Qt's busy range) would divide by zero: leave the bar empty.
    const qint64 steps = qint64(maximum()) - minimum();
    if (steps <= 0)
        return;
    // Truncating division, so a reset bar (value below the range) stays
    // empty and a partly reached cell still shows whole.
    const qint64 filled = (qint64(value()) - minimum()) * width() / steps;
    for (int x = 0; x < filled; x += cellPitch)
        painter.drawPixmap(x, cellTop, segmentPixmap);
}
