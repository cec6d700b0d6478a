#include "vexorinfo.h"

#include "builtinimages.h"
#include "duzodimainwin.h"
#include "messagebox.h"
#include "messages.h"
#include "progress.h"
#include "receiverrun.h"
#include "texts.h"
#include "tracesession.h"
#include "windowlayout.h"

#include <qainstall.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {
using namespace WindowLayout;

const QColor RestColor(88, 88, 88);
const QColor ActiveColor(0, 0, 0);

// The full path of an image in the installation's pixmap folder; a missing
// file ends the process with its message.
QString imageFilePath(const QString &pixmapDir, const char *name)
{
    const QString path = pixmapDir + QDir::separator() + QLatin1String(name);
    if (!QFileInfo::exists(path))
        fatalError(fileNotFoundText(path));
    return path;
}

void setPieceBackground(QWidget *widget, const QPixmap &piece)
{
    // Works on a copy of the widget's current palette, so a text colour set earlier by setRowColor
    // stays. Without autoFillBackground a child label would not paint its Window brush.
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, QBrush(piece));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
}

VexorInfo::VexorInfo(DuzodiMainWin *parent) : QWidget(parent), m_run(new ReceiverRun(this))
{
    // Done before setUp can run, so that a failure there already finds the window's boxes.
    installMessageBoxes();
}

void VexorInfo::setUp(int argc, char **argv)
{
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    m_run->start(arguments);
    buildWidgets();
}

void VexorInfo::setUp(const QStringList &arguments)
{
    QByteArrayList words;
    for (const QString &argument : arguments)
        words << argument.toLocal8Bit();
    m_run->start(words);
    buildWidgets();
}

// Follows the session pointer without a check, so call it only after setUp.
const RunSettings &VexorInfo::settings() const
{
    return m_run->session()->settings();
}

const QString &VexorInfo::readyText() const
{
    return m_run->readyText();
}

TraceSession *VexorInfo::session() const
{
    return m_run->session();
}

void VexorInfo::buildWidgets()
{
    const QString pixmapDir = QAInstall::pixmapDir(QString::fromLocal8Bit(programPath()));
    skinPixmap = QPixmap(imageFilePath(pixmapDir, "duzodi_skin_1.png"));
    setFixedSize(skinPixmap.size());
    parentWidget()->setFixedSize(skinPixmap.size());
    logoPixmap = QPixmap(imageFilePath(pixmapDir, "duzodi_kalpa_logo.png"));

    lightOffPixmap = QPixmap(lightOffImage);
    lightOnPixmap = QPixmap(lightOnImage);
    lightLabel = new QLabel(this);
    lightLabel->setObjectName(QStringLiteral("light"));
    lightLabel->setFixedSize(lightOffPixmap.size());
    lightLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lightLabel->setPixmap(lightOffPixmap);
    lightLabel->move(LightPos);

    rejectPixmap = QPixmap(rejectImage);
    rejectLabel = new QLabel(this);
    rejectLabel->setObjectName(QStringLiteral("reject"));
    rejectLabel->setFixedSize(rejectPixmap.size());
    rejectLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rejectBackground = backgroundPiece(RejectPos.x(), RejectPos.y(), rejectPixmap.width(), rejectPixmap.height());
    setPieceBackground(rejectLabel, rejectBackground);
    rejectLabel->move(RejectPos);

    for (int r = 0; r < RowCount; ++r) {
        const QRect label = rowLabelRect(r);
        rowLabel[r] = new QLabel(rowName(r), this);
        setRowColor(r, RestColor);
        rowLabel[r]->setFixedSize(label.size());
        setPieceBackground(rowLabel[r], backgroundPiece(label.x(), label.y(), label.width(), label.height()));
        rowLabel[r]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rowLabel[r]->move(label.topLeft());

        const QRect bar = barRect(r);
        activityBar[r] = new Progress(this);
        activityBar[r]->setFixedSize(bar.size());
        activityBar[r]->setBackgroundPiece(backgroundPiece(bar.x(), bar.y(), bar.width(), bar.height()));
        activityBar[r]->setTextVisible(false);
        activityBar[r]->setValue(0);
        activityBar[r]->move(bar.topLeft());
        // The row's file and its lines so far, asked when the tooltip is.
        rowLabel[r]->installEventFilter(this);
        activityBar[r]->installEventFilter(this);
    }

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setFixedSize(StatusRect.size());
    setPieceBackground(statusLabel, backgroundPiece(StatusRect.x(), StatusRect.y(), StatusRect.width(),
                                                    StatusRect.height()));
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel->move(StatusRect.topLeft());
    // The run says the status line's texts, the ready text first.
    connect(m_run, &ReceiverRun::statusText, statusLabel, &QLabel::setText);
    m_run->begin();

    TraceSession *session = m_run->session();
    connect(session, &TraceSession::connectedLook, this, &VexorInfo::showConnected);
    connect(session, &TraceSession::readyLook, this, &VexorInfo::showReady);
    connect(session, &TraceSession::rowsReset, this, &VexorInfo::resetRows);
    connect(session, &TraceSession::rowActive, this, [this](int c) { setRowColor(c, ActiveColor); });
    connect(session, &TraceSession::lineRejected, this, &VexorInfo::showRejected);
    connect(session, &TraceSession::barLevel, this, [this](int c, int level) { activityBar[c]->setValue(level); });

    cursorOverLogo = false;
    setCursor(Qt::ArrowCursor);
    setMouseTracking(true);
    rejectLabel->setMouseTracking(true);
}

bool VexorInfo::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_run->session()) {
        for (int r = 0; r < RowCount; ++r) {
            if (watched != rowLabel[r] && watched != activityBar[r])
                continue;
            const QString file = QFile::decodeName(settings().resultFileName[r]);
            const QString text = rowToolTipText(file, m_run->session()->linesWritten(r));
            // The widget's own handling shows it.
            rowLabel[r]->setToolTip(text);
            activityBar[r]->setToolTip(text);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QPixmap VexorInfo::backgroundPiece(int x, int y, int w, int h)
{
    // The skin is converted once, on the first call, and later cuts reuse that image, so
    // skinPixmap must be loaded before.
    if (skinImage.isNull())
        skinImage = skinPixmap.toImage();
    const QImage piece = skinImage.copy(x, y, w, h);
    // A skin file that is no picture leaves a null image and so a null piece:
    // that is a failed conversion too, not a window without a background.
    QPixmap pixmap = QPixmap::fromImage(piece, Qt::AvoidDither);
    if (pixmap.isNull())
        fatalError(pixmapConversionText());
    return pixmap;
}

void VexorInfo::showConnected()
{
    lightLabel->setPixmap(lightOnPixmap);
    rejectLabel->setCursor(Qt::ArrowCursor);
    // Covers the picture of an earlier rejection with its piece of bare skin.
    rejectLabel->setPixmap(rejectBackground);
}

void VexorInfo::showReady()
{
    // Only the light changes; rows, bars and the reject picture keep their last look.
    lightLabel->setPixmap(lightOffPixmap);
}

void VexorInfo::resetRows()
{
    for (int r = 0; r < RowCount; ++r) {
        activityBar[r]->setValue(0);
        setRowColor(r, RestColor);
    }
}

void VexorInfo::setRowColor(int channel, const QColor &color)
{
    // Starting from the label's own palette keeps the skin piece in its Window brush.
    QPalette palette = rowLabel[channel]->palette();
    palette.setColor(QPalette::WindowText, color);
    rowLabel[channel]->setPalette(palette);
}

void VexorInfo::showRejected()
{
    rejectLabel->setPixmap(rejectPixmap);
    rejectLabel->setCursor(Qt::PointingHandCursor);
}

void VexorInfo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, skinPixmap);
    painter.drawPixmap(LogoPos, logoPixmap);
}

bool VexorInfo::inLogoArea(const QPoint &pos)
{
    // Strict comparisons leave the edges out: x runs from 23 to 145 and y from 259 to 309.
    return pos.x() > LogoClickArea.left() && pos.x() < LogoClickArea.right() && pos.y() > LogoClickArea.top()
        && pos.y() < LogoClickArea.bottom();
}

void VexorInfo::mouseMoveEvent(QMouseEvent *event)
{
    const bool inside = inLogoArea(event->position().toPoint());
    if (inside != cursorOverLogo) {
        cursorOverLogo = inside;
        setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void VexorInfo::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (inLogoArea(pos)) {
        showUsage(false);
        cursorOverLogo = false;
        setCursor(Qt::ArrowCursor);
        return;
    }
    const TraceSession *session = m_run->session();
    if (session && !session->noLineRejected() && pos.x() > RejectPos.x()
        && pos.x() < RejectPos.x() + rejectPixmap.width() && pos.y() > RejectPos.y()
        && pos.y() < RejectPos.y() + rejectPixmap.height())
        showSplitNotice();
}
