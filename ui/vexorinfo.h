#pragma once

#include "resultchannel.h"
#include "runsettings.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

class DuzodiMainWin;
class Progress;
class QLabel;
class ReceiverRun;
class TraceSession;

// The monitor view: the skin with its rows, bars, status line, light and
// indicator. It starts the receiver's run from the command line and shows
// what the run and the splitter tell it.
class VexorInfo : public QWidget
{
    Q_OBJECT
public:
    explicit VexorInfo(DuzodiMainWin *parent);

    // Reads the options, starts the trace server, builds the widgets and
    // wires them; every failure ends the process with its message.
    void setUp(int argc, char **argv);
    void setUp(const QStringList &arguments);

    QPixmap backgroundPiece(int x, int y, int w, int h);

    // The run's settings, as the session holds them.
    const RunSettings &settings() const;
    // The status line's text while no client is connected.
    const QString &readyText() const;
    ReceiverRun *run() const { return m_run; }
    // Null until setUp().
    TraceSession *session() const;
    // The row label and activity bar of a row channel (RIO to TDF); each
    // shows the row's file and its lines written as its tooltip.
    QLabel *rowLabelAt(int channel) const { return rowLabel[channel]; }
    Progress *activityBarAt(int channel) const { return activityBar[channel]; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void buildWidgets();
    void showConnected();
    void showReady();
    void resetRows();
    void setRowColor(int channel, const QColor &color);
    void showRejected();
    static bool inLogoArea(const QPoint &pos);

    ReceiverRun *m_run = nullptr;

    QLabel *statusLabel = nullptr;
    QLabel *lightLabel = nullptr;
    QLabel *rowLabel[RowCount] = {};
    QLabel *rejectLabel = nullptr;
    Progress *activityBar[RowCount] = {};
    QPixmap skinPixmap;
    QImage skinImage;
    QPixmap logoPixmap;
    QPixmap lightOffPixmap;
    QPixmap lightOnPixmap;
    QPixmap rejectPixmap;
    QPixmap rejectBackground;
    bool cursorOverLogo = false;
};
