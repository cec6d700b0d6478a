#include "receiverrun.h"

#include "messages.h"
#include "options.h"
#include "report.h"
#include "tracesession.h"

#include <QCoreApplication>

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
    // A number outside the TCP ports names no port: it fails as a port that
    // cannot be bound, rather than listening on a part of it.
    if (!isTcpPort(settings.port))
        fatalError(bindFailedText(settings.port));
    m_session = new TraceSession(settings, this);
    if (!m_session->isListening())
        fatalError(bindFailedText(settings.port));
    // With port 0 the system picks the port: say the one it picked.
    m_readyText = settings.port == 0 ? composeReadyText(m_session->serverPort(), settings.delimiter)
                                     : settings.readyText;
}

void ReceiverRun::begin()
{
    connect(m_session, &TraceSession::connectedLook, this, [this] { setStatus(connectedText()); });
    connect(m_session, &TraceSession::readyLook, this, [this] { setStatus(m_readyText); });
    connect(m_session, &TraceSession::oneShotFinished, this, [] { QCoreApplication::exit(0); });
    setStatus(m_readyText);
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
