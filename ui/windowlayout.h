#pragma once

#include <QPoint>
#include <QRect>

// Where the pieces of the monitor view lie on its skin: the view places its
// widgets here, the skin generator paints their backgrounds here, and the
// window tests look for them here.
namespace WindowLayout {

constexpr int SkinWidth = 388;
constexpr int SkinHeight = 318;

// One row per tool: its label, then its activity bar, 32 pixels apart.
constexpr int RowTop = 42;
constexpr int RowStep = 32;
constexpr int RowHeight = 20;
constexpr int LabelX = 42;
constexpr int LabelWidth = 128;
constexpr int BarX = 174;
constexpr int BarWidth = 184;

constexpr QRect rowLabelRect(int row)
{
    return QRect(LabelX, RowTop + RowStep * row, LabelWidth, RowHeight);
}
constexpr QRect barRect(int row)
{
    return QRect(BarX, RowTop + RowStep * row, BarWidth, RowHeight);
}

constexpr QRect StatusRect(42, 230, 320, 20);
// The indicator of rejected lines and the connection light: their top-left
// corners (their sizes are their pictures').
constexpr QPoint RejectPos(40, 212);
constexpr QPoint LightPos(351, 264);
constexpr int LightSize = 15;
// The logo, and the area where a click shows the usage (bounds excluded).
constexpr QPoint LogoPos(22, 258);
constexpr QRect LogoClickArea(QPoint(22, 258), QPoint(146, 310));

} // namespace WindowLayout
