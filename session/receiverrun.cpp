#include "receiverrun.h"

#include "diagnostics.h"
#include "messages.h"
#include "options.h"
#include "report.h"
#include "runtexts.h"
#include "tracesession.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// How long the end's summary waits for the messages said before it.
constexpr int SummaryWaitMs = 1000;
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
    // Ignored as the rules have it, but a user who typed "--port=7778"
    // learns why the receiver listens elsewhere.
    for (const QString &word : parsed.ignoredWords)
        showWarning(ignoredWordText(word));
    // A number outside the TCP ports names no port: it fails as a port that
    // cannot be bound, rather than listening on a part of it. The rules'
    // text comes first, the reason on a line of its own.
    if (!isTcpPort(settings.port))
        fatalError(bindFailedText(settings.port) + QLatin1Char('\n') + portOutOfRangeText());
    m_session = new TraceSession(settings, this);
    if (!m_session->isListening())
        fatalError(bindFailedText(settings.port) + QLatin1Char('\n') + bindFailureReason());
    // With port 0 the system picks the port: say the one it picked.
    m_readyText = settings.port == 0 ? composeReadyText(m_session->serverPort(), settings.delimiter)
                                     : settings.readyText;
}

void ReceiverRun::begin()
{
    connect(m_session, &TraceSession::connectedLook, this, [this] { setStatus(connectedText()); });
    connect(m_session, &TraceSession::readyLook, this, [this] { setStatus(m_readyText); });
    connect(m_session, &TraceSession::oneShotFinished, this, [] { QCoreApplication::exit(0); });
    writePortFile();
    setStatus(m_readyText);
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
        fatalError(portFileFailedText(path, notRegularFileText()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fatalError(portFileFailedText(path, file.errorString()));
    file.write(QByteArray::number(m_session->serverPort()) + '\n');
    if (!file.commit())
        fatalError(portFileFailedText(path, file.errorString()));
}

QString ReceiverRun::bindFailureReason() const
{
    switch (m_session->listenFailure()) {
    case ListenFailure::AddressInUse:
        return portInUseText();
    case ListenFailure::Access:
        return portAccessText(m_session->settings().port);
    case ListenFailure::AddressNotAvailable:
        return addressNotAvailableText(m_session->settings().listenAddress);
    default:
        return m_session->listenFailureText();
    }
}

int ReceiverRun::endStatus(int status)
{
    if (status != 0 || !m_session)
        return status;
    // Every line received is in its file or lost, every record written or
    // lost, before they are counted.
    m_session->finishWrites();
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
    // The summary is the run's last word: what was said before it (a file
    // that could not be written, say) comes out first, unless standard
    // error takes nothing for a second.
    Diagnostics::settle(SummaryWaitMs);
    showWarning(RunTexts::incompleteTrace(parts));
    return IncompleteTrace;
}

void ReceiverRun::finish()
{
    if (m_session)
        m_session->endAllConnections();
    QCoreApplication::exit(0);
}

void ReceiverRun::setStatus(const QString &text)
{
    emit statusText(text);
    announceStatus(text);
}
