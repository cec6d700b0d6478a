#pragma once

// Builds the receiver's real window in the test process, as start-up does,
// and compares what it shows pixel by pixel.

#include "duzodimainwin.h"
#include "texts.h"
#include "vexorinfo.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

// Start-up's process-wide part: the texts and the line-prefix table. The
// pixmap folder is looked up once per process, so ZIVOVIVI is set first.
inline void setUpProcess(const QString &installDir)
{
    qputenv("ZIVOVIVI", QFile::encodeName(installDir));
    setProgramPath("duzodi");
    initToolName();
    initRowNames();
}

// A window set up from the command line words after the program name, on
// a port the system picks.
inline std::unique_ptr<DuzodiMainWin> makeWindow(const QStringList &words = {})
{
    auto window = std::make_unique<DuzodiMainWin>();
    window->monitorView()->setUp(QStringList { QStringLiteral("duzodi"), QStringLiteral("-p"), QStringLiteral("0") }
                                 + words);
    window->move(0, 0);
    return window;
}

inline QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

inline QImage grabbed(QWidget *widget)
{
    return argb(widget->grab().toImage());
}

// An empty string when the two pictures are equal, else where they first
// differ.
inline QString imageDifference(const QImage &got, const QImage &want)
{
    if (got.size() != want.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(got.width()).arg(got.height()).arg(want.width()).arg(want.height());
    const QImage a = argb(got);
    const QImage b = argb(want);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                    .arg(x).arg(y)
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}
