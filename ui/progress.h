#pragma once

#include "builtinimages.h"

#include <QPixmap>
#include <QProgressBar>

class QPaintEvent;

// An activity bar drawn on the skin: no frame, groove or text, only the piece
// of skin behind it and, from the left, a run of dark cells every 8 pixels.
class Progress : public QProgressBar
{
    Q_OBJECT

public:
    static constexpr int totalSteps = 32;

    explicit Progress(QWidget *parent = nullptr);

    // The skin piece painted whole at (0, 0) under the cells.
    void setBackgroundPiece(const QPixmap &piece);
    QPixmap backgroundPiece() const { return background; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap background;
    // Made once per bar, drawn for every cell.
    const QPixmap segmentPixmap{segmentImage};
};
