#include "tracesession.h"

#include "duzodiaemon.h"
#include "tracesplitter.h"

TraceSession::TraceSession(const RunSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    m_server = new DuzodIaemon(this, m_settings.port);
    m_splitter = new TraceSplitter(m_settings, this);

    connect(m_server, &DuzodIaemon::newConnect, m_splitter, &TraceSplitter::newConnect);
    connect(m_server, &DuzodIaemon::endConnect, m_splitter, &TraceSplitter::endConnect);
    connect(m_server, &DuzodIaemon::traceBlock, m_splitter, &TraceSplitter::traceBlock);

    connect(m_splitter, &TraceSplitter::connectedLook, this, &TraceSession::connectedLook);
    connect(m_splitter, &TraceSplitter::readyLook, this, &TraceSession::readyLook);
    connect(m_splitter, &TraceSplitter::rowsReset, this, &TraceSession::rowsReset);
    connect(m_splitter, &TraceSplitter::rowActive, this, &TraceSession::rowActive);
    connect(m_splitter, &TraceSplitter::lineRejected, this, &TraceSession::lineRejected);
    connect(m_splitter, &TraceSplitter::barLevel, this, &TraceSession::barLevel);
    connect(m_splitter, &TraceSplitter::oneShotFinished, this, &TraceSession::oneShotFinished);
}

bool TraceSession::isListening() const
{
    return m_server->isListening();
}

quint16 TraceSession::serverPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void TraceSession::endAllConnections()
{
    m_server->endAllConnections();
}
