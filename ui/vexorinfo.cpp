#include "vexorinfo.h"

#include "builtinimages.h"
#include "duzodimainwin.h"
#include "messagebox.h"
#include "messages.h"
#include "options.h"
#include "progress.h"
#include "texts.h"
#include "tracesession.h"
#include "tracesplitter.h"
#include "windowlayout.h"

#include <qainstall.h>

#include <QCoreApplication>
#include <QDir>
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
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, QBrush(piece));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
}

VexorInfo::VexorInfo(DuzodiMainWin *parent) : QWidget(parent) { }

void VexorInfo::setUp(int argc, char **argv)
{
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    parseOptions(arguments);
    buildWidgets();
}

void VexorInfo::setUp(const QStringList &arguments)
{
    QByteArrayList words;
    for (const QString &argument : arguments)
        words << argument.toLocal8Bit();
    parseOptions(words);
    buildWidgets();
}

void VexorInfo::parseOptions(const QByteArrayList &arguments)
{
    const ParseResult parsed = ::parseOptions(arguments);
    if (parsed.outcome == ParseResult::Error)
        fatalError(parsed.errorText);
    if (parsed.outcome == ParseResult::Help)
        showUsage(true);
    const RunSettings &settings = parsed.settings;
    m_session = new TraceSession(settings, this);
    if (!m_session->isListening())
        fatalError(bindFailedText(settings.port));
    // With port 0 the system picks the port: say the one it picked.
    m_readyText = (settings.port & 0xFFFF) == 0 ? composeReadyText(m_session->serverPort(), settings.delimiter)
                                                 : settings.readyText;
}

const RunSettings &VexorInfo::settings() const
{
    return m_session->settings();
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
    }

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setFixedSize(StatusRect.size());
    setPieceBackground(statusLabel, backgroundPiece(StatusRect.x(), StatusRect.y(), StatusRect.width(),
                                                    StatusRect.height()));
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLabel->move(StatusRect.topLeft());
    setStatusText(m_readyText);

    connect(m_session, &TraceSession::connectedLook, this, &VexorInfo::showConnected);
    connect(m_session, &TraceSession::readyLook, this, &VexorInfo::showReady);
    connect(m_session, &TraceSession::rowsReset, this, &VexorInfo::resetRows);
    connect(m_session, &TraceSession::rowActive, this, [this](int c) { setRowColor(c, ActiveColor); });
    connect(m_session, &TraceSession::lineRejected, this, &VexorInfo::showRejected);
    connect(m_session, &TraceSession::barLevel, this, [this](int c, int level) { activityBar[c]->setValue(level); });
    connect(m_session, &TraceSession::oneShotFinished, this, [] { QCoreApplication::exit(0); });

    cursorOverLogo = false;
    setCursor(Qt::ArrowCursor);
    setMouseTracking(true);
    rejectLabel->setMouseTracking(true);
}

QPixmap VexorInfo::backgroundPiece(int x, int y, int w, int h)
{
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

void VexorInfo::setStatusText(const QString &text)
{
    statusLabel->setText(text);
    announceStatus(text);
}

void VexorInfo::showConnected()
{
    setStatusText(connectedText());
    lightLabel->setPixmap(lightOnPixmap);
    rejectLabel->setCursor(Qt::ArrowCursor);
    rejectLabel->setPixmap(rejectBackground);
}

void VexorInfo::showReady()
{
    setStatusText(m_readyText);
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
    if (m_session && !m_session->splitter()->noLineRejected() && pos.x() > RejectPos.x()
        && pos.x() < RejectPos.x() + rejectPixmap.width() && pos.y() > RejectPos.y()
        && pos.y() < RejectPos.y() + rejectPixmap.height())
        showSplitNotice();
}
