#include "tracesession.h"

#include "backlog.h"
#include "duzodiaemon.h"
#include "iothreads.h"
#include "read.h"
#include "sequencer.h"
#include "sessionsink.h"
#include "tracesplitter.h"

#include <QCoreApplication>

#include <asio/ip/address.hpp>

#include <thread>

namespace {
// Read and not yet written, for all clients together: a few reads of 1 MiB.
constexpr qint64 BacklogLimit = 4 * 1024 * 1024;

// The loop's threads: each reads and frames one client at a time, and one
// of them applies the rules at a time; the writers have threads of their own.
int loopThreads()
{
    const int cores = int(std::thread::hardware_concurrency());
    return qBound(2, cores - 2, 8);
}
}

TraceSession::TraceSession(const RunSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    m_splitter = new TraceSplitter(m_settings, this);
    m_backlog = std::make_unique<Backlog>(BacklogLimit);
    m_splitter->setBacklog(m_backlog.get());
    m_reads = std::make_unique<ReadPool>(m_backlog.get());
    m_io = std::make_unique<IoThreads>(loopThreads());
    m_sequencer = std::make_unique<Sequencer>(*m_splitter, m_io->context());
    m_sink = std::make_unique<SessionSink>(*m_splitter, *m_sequencer, *m_reads, *m_backlog);
    m_server = std::make_unique<DuzodIaemon>(m_io->context(), *m_sink, m_settings.port,
                                             m_settings.listenAddress.toStdString());

    connect(m_splitter, &TraceSplitter::connectedLook, this, &TraceSession::connectedLook);
    connect(m_splitter, &TraceSplitter::readyLook, this, &TraceSession::readyLook);
    connect(m_splitter, &TraceSplitter::rowsReset, this, &TraceSession::rowsReset);
    connect(m_splitter, &TraceSplitter::rowActive, this, &TraceSession::rowActive);
    connect(m_splitter, &TraceSplitter::lineRejected, this, &TraceSession::lineRejected);
    connect(m_splitter, &TraceSplitter::barLevel, this, &TraceSession::barLevel);
    connect(m_splitter, &TraceSplitter::oneShotFinished, this, &TraceSession::oneShotFinished);

    if (m_server->isListening())
        m_server->start();
}

TraceSession::~TraceSession()
{
    m_server->stop();
    // What was read is written before the splitter goes; readers left are
    // neither held back nor resumed.
    m_backlog->close();
    m_sequencer->waitIdle();
    m_io->join();
    m_server.reset();
    m_sink.reset();
    m_sequencer.reset();
    m_io.reset();
    m_reads.reset();
    m_backlog.reset();
}

bool TraceSession::isListening() const
{
    return m_server->isListening();
}

bool TraceSession::isListenAddress(const QString &text)
{
    std::error_code error;
    asio::ip::make_address(text.toStdString(), error);
    return !text.isEmpty() && !error;
}

TraceSession::ListenFailure TraceSession::listenFailure() const
{
    return ListenFailure(int(m_server->listenFailure()));
}

QString TraceSession::listenFailureText() const
{
    return m_server->isListening() ? QString() : QString::fromLocal8Bit(m_server->listenFailureText());
}

quint16 TraceSession::serverPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void TraceSession::endAllConnections()
{
    m_server->endAllConnections();
    // Every close is applied now; what the splitter told meanwhile reaches
    // this thread's receivers.
    m_sequencer->waitIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

int TraceSession::connectedClients() const
{
    return m_splitter->connectedClients();
}

qint64 TraceSession::linesWritten(int channel) const
{
    return m_splitter->blockCount(channel);
}

qint64 TraceSession::bytesReceived() const
{
    return m_sink->bytesReceived();
}
