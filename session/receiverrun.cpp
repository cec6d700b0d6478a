#include "receiverrun.h"

#include "diagnostics.h"
#include "messages.h"
#include "options.h"
#include "portlisteners.h"
#include "report.h"
#include "servicenotify.h"
#include "terminal.h"
#include "runtexts.h"
#include "tracesession.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <csignal>

namespace {
// How long the start waits for the messages said before the next step (a
// fatal error, the ready text).
constexpr int SettleMs = 1000;
// The live status line and the service's status are refreshed this often.
constexpr int RefreshMs = 1000;

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}
}

ReceiverRun::ReceiverRun(QObject *parent) : QObject(parent)
{ }

void ReceiverRun::start(const QByteArrayList &arguments)
{
    const ParseResult parsed = parseOptions(arguments);
    if (parsed.outcome == ParseResult::Error)
        fatalError(parsed.errorText);
    if (parsed.outcome == ParseResult::Help)
        showUsage(true);
    if (parsed.outcome == ParseResult::Version)
        showVersion();
    const RunSettings &settings = parsed.settings;
    m_quiet = parsed.quiet;
    // Ignored as the rules have it, but a user who typed "--port=7778"
    // learns why the receiver listens elsewhere.
    for (const QString &word : parsed.ignoredWords)
        Diagnostics::say(ignoredWordText(word).toLocal8Bit());
    // Said before the receiver says it is ready, unless standard error takes
    // nothing for a while.
    if (!parsed.ignoredWords.isEmpty())
        Diagnostics::settle(SettleMs);
    // A number outside the TCP ports names no port: it fails as a port that
    // cannot be bound, rather than listening on a part of it. The rules'
    // text comes first, the reason on a line of its own.
    if (!isTcpPort(settings.port))
        fail(bindFailedText(settings.port) + QLatin1Char('\n') + portOutOfRangeText());
    m_session = new TraceSession(settings, this);
    if (!m_session->isListening())
        fail(bindFailedText(settings.port) + QLatin1Char('\n') + bindFailureReason());
    // With port 0 the system picks the port: say the one it picked.
    m_readyText = settings.port == 0 ? composeReadyText(m_session->serverPort(), settings.delimiter)
                                     : settings.readyText;
}

// The messages said before a fatal error (an ignored word) come out first.
void ReceiverRun::fail(const QString &text)
{
    Diagnostics::settle(SettleMs);
    fatalError(text);
}

void ReceiverRun::begin()
{
    m_reporting = statusLineUnseen() && !m_quiet;
    m_columns = m_reporting ? standardErrorColumns() : 0;
    m_notifying = serviceNotificationWanted();
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(RefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &ReceiverRun::refresh);
    connect(m_session, &TraceSession::connectedLook, this, [this] {
        setStatus(connectedText());
        runStarted();
    });
    connect(m_session, &TraceSession::readyLook, this, [this] {
        runEnded();
        // Once the receiver ends, it is no longer ready for anyone.
        if (!m_finishing)
            setStatus(m_readyText);
    });
    connect(m_session, &TraceSession::oneShotFinished, this, [] { QCoreApplication::exit(0); });
    writePortFile();
    setStatus(m_readyText);
    if (m_notifying)
        notifyService("READY=1\nSTATUS=" + serviceStatusText(0, 0).toUtf8());
}

// The port goes into its file in one step (written beside it, then renamed
// over it), so a job that waits for the file never reads half a number. Only
// a regular file is replaced: renaming over a link or a device would replace
// the link or the device node itself.
void ReceiverRun::writePortFile()
{
    const QByteArray &name = m_session->settings().portFileName;
    if (name.isEmpty())
        return;
    const QString path = QFile::decodeName(name);
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        fail(portFileFailedText(path, notRegularFileText()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(portFileFailedText(path, file.errorString()));
    file.write(QByteArray::number(m_session->serverPort()) + '\n');
    if (!file.commit())
        fail(portFileFailedText(path, file.errorString()));
}

QString ReceiverRun::bindFailureReason() const
{
    const RunSettings &settings = m_session->settings();
    switch (m_session->listenFailure()) {
    case ListenFailure::AddressInUse:
        // A client's own port refuses the bind as a server's does.
        return portHasListener(quint16(settings.port)) ? portInUseText() : portInUseByConnectionText();
    case ListenFailure::Access:
        return portAccessText(settings.port);
    case ListenFailure::AddressNotAvailable:
        return addressNotAvailableText(settings.listenAddress);
    default:
        return m_session->listenFailureText();
    }
}

ReceiverRun::Counts ReceiverRun::counts(bool withLost) const
{
    Counts now;
    for (int c = 0; c < ChannelCount; ++c) {
        now.written[c] = m_session->linesWritten(c);
        if (withLost)
            now.lost[c] = m_session->linesLost(c);
    }
    now.bytes = m_session->bytesReceived();
    return now;
}

QStringList ReceiverRun::filesWritten(const Counts &now, const Counts &base) const
{
    const RunSettings &settings = m_session->settings();
    QStringList files;
    for (int c = 0; c < ChannelCount; ++c) {
        if (const qint64 lines = now.written[c] - base.written[c]; lines > 0)
            files << linesInFileText(QFile::decodeName(settings.resultFileName[c]), lines);
    }
    return files;
}

void ReceiverRun::runStarted()
{
    if (m_inRun)
        return;
    m_inRun = true;
    m_runClock.start();
    m_rateClock.start();
    m_rateBytes = m_runBase.bytes;
    if (m_columns > 0 || m_notifying) {
        m_refreshTimer->start();
        refresh();
    }
}

// The run's summary covers what came since the last one: between runs no
// client is connected, so nothing comes.
void ReceiverRun::runEnded()
{
    if (!m_inRun)
        return;
    m_inRun = false;
    m_refreshTimer->stop();
    const Counts now = counts();
    if (m_reporting) {
        clearLiveLine();
        qint64 written = 0;
        qint64 lost = 0;
        for (int c = 0; c < ChannelCount; ++c) {
            written += now.written[c] - m_runBase.written[c];
            lost += now.lost[c] - m_runBase.lost[c];
        }
        const QStringList files = filesWritten(now, m_runBase);
        const QString list = files.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(files.join(QLatin1String(", ")));
        Diagnostics::say(
            runSummaryText(written, list, lost, now.bytes - m_runBase.bytes, seconds(m_runClock.elapsed()))
                .toLocal8Bit());
    }
    if (m_notifying)
        notifyStatus(now);
    m_runBase = now;
}

void ReceiverRun::refresh()
{
    const Counts now = counts(false);
    if (m_notifying)
        notifyStatus(now);
    if (m_columns <= 0)
        return;
    const qint64 ms = qMax<qint64>(1, m_rateClock.restart());
    const double rate = double(now.bytes - m_rateBytes) / 1000.0 / double(ms);
    m_rateBytes = now.bytes;
    const QStringList files = filesWritten(now, m_runBase);
    showLiveLine(progressText(m_session->connectedClients(),
                              files.isEmpty() ? QStringLiteral("0") : files.join(QLatin1String(", ")),
                              QString::number(rate, 'f', 1)));
}

// The line is drawn from the line's start and left with the cursor there, so
// a message said meanwhile is written over it rather than after it.
void ReceiverRun::showLiveLine(const QString &text)
{
    QString line = text.left(qMax(0, m_columns - 1));
    const qsizetype length = line.size();
    if (length < m_liveLength)
        line += QString(m_liveLength - length, QLatin1Char(' '));
    const QByteArray bytes = '\r' + line.toLocal8Bit() + '\r';
    writeErrorWithoutWaiting(bytes.constData(), bytes.size());
    m_liveLength = length;
}

void ReceiverRun::clearLiveLine()
{
    if (m_liveLength == 0)
        return;
    const QByteArray bytes = '\r' + QByteArray(m_liveLength, ' ') + '\r';
    writeErrorWithoutWaiting(bytes.constData(), bytes.size());
    m_liveLength = 0;
}

void ReceiverRun::notifyStatus(const Counts &now)
{
    qint64 written = 0;
    for (int c = 0; c < ChannelCount; ++c)
        written += now.written[c];
    notifyService("STATUS=" + serviceStatusText(m_session->connectedClients(), written).toUtf8());
}

int ReceiverRun::endStatus(int status)
{
    if (!m_session)
        return status;
    // Every line received is in its file or lost, every record written or
    // lost, before they are counted.
    m_session->finishWrites();
    // A run the end cut short (the window closed, a one-shot end beside
    // clients still connected) is summed up too.
    runEnded();
    clearLiveLine();
    if (status != 0)
        return status;
    const RunSettings &settings = m_session->settings();
    QByteArrayList parts;
    QByteArrayList files;
    qint64 lost = 0;
    for (int c = 0; c < ChannelCount; ++c) {
        if (const qint64 n = m_session->linesLost(c); n > 0) {
            lost += n;
            files << RunTexts::lostLinesInFile(n, settings.resultFileName[c]);
        }
    }
    if (lost > 0)
        parts << RunTexts::lostLines(lost, files);
    if (const qint64 records = m_session->statusRecordsLost(); records > 0)
        parts << RunTexts::lostStatusRecords(records, settings.statusFileName);
    if (parts.isEmpty())
        return status;
    // The run's last word, after what was said before it (a file that could
    // not be written, say); like every message it waits for no reader: the
    // end of the process gives the queue its bounded time.
    Diagnostics::say(RunTexts::incompleteTrace(parts));
    return IncompleteTrace;
}

void ReceiverRun::finish(int signalNumber)
{
    const bool first = !m_finishing;
    m_finishing = true;
    if (m_session) {
        if (first && m_notifying)
            notifyService("STOPPING=1");
        m_session->endAllConnections();
        if (first && signalNumber != 0 && !m_quiet) {
            const Counts now = counts(false);
            qint64 written = 0;
            for (int c = 0; c < ChannelCount; ++c)
                written += now.written[c];
            clearLiveLine();
            Diagnostics::say(endedBySignalText(signalName(signalNumber), written).toLocal8Bit());
        }
    }
    QCoreApplication::exit(0);
}

void ReceiverRun::setStatus(const QString &text)
{
    // Standard output may be the same terminal: the text gets a line of its
    // own, and the next refresh draws the live line again.
    clearLiveLine();
    emit statusText(text);
    announceStatus(text);
}
