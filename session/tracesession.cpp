#include "tracesession.h"

#include "duzodiaemon.h"
#include "framingpipeline.h"
#include "runthere.h"
#include "tracesplitter.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace {
// Read and not yet framed, for all clients together: a few reads of 1 MiB.
constexpr qint64 BacklogLimit = 4 * 1024 * 1024;

int framingThreads()
{
    const int cores = int(std::thread::hardware_concurrency());
    return qBound(2, cores - 2, 8);
}

// Threads that read the sockets: one takes a gigabyte or two a second,
// mostly in the system's copy, so a crowd of fast clients needs a few.
int receivingThreads()
{
    const int cores = int(std::thread::hardware_concurrency());
    return qBound(1, cores / 4, 4);
}
}

TraceSession::TraceSession(const RunSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    m_splitter = new TraceSplitter(m_settings, this);
    m_framing = std::make_unique<FramingPipeline>(m_splitter, framingThreads());

    m_receiving = new QThread(this);
    m_receiving->setObjectName(QStringLiteral("receiving"));
    m_receivingAnchor = new QObject;
    m_receivingAnchor->moveToThread(m_receiving);
    startRunning(m_receiving);
    // The server and its sockets are made where they are read.
    runThere(m_receivingAnchor, [this] {
            m_server = new DuzodIaemon(nullptr, m_settings.port, receivingThreads(),
                                       QHostAddress(m_settings.listenAddress));
            m_server->setBacklog(&m_backlog, &m_starved, BacklogLimit);
            m_listening = m_server->isListening();
            m_port = m_listening ? m_server->serverPort() : 0;
            if (!m_listening) {
                m_listenError = int(m_server->serverError());
                m_listenErrorString = m_server->errorString();
            }
            // Wired before this thread accepts anyone. A connection's
            // reads go to the workers; its coming and going is taken here,
            // once every read handed over before is framed, so the rules
            // that span clients see connections come and go in the order
            // the server saw them, between the same reads.
            connect(
                m_server, &DuzodIaemon::newConnect, m_server,
                [this](quint64 client) { m_framing->connectClient(client); }, Qt::DirectConnection);
            connect(
                m_server, &DuzodIaemon::endConnect, m_server,
                [this](quint64 client) { m_framing->closeClient(client); }, Qt::DirectConnection);
            connect(
                m_server, &DuzodIaemon::traceChunk, m_server,
                [this](quint64 client, const QByteArray &bytes, const ReadBuffers::Buffer &holder) {
                    // The read's buffer is held until its lines are with their files.
                    m_framing->read(client, bytes, [this, size = bytes.size(), holder] { taken(size); });
                },
                Qt::DirectConnection);
    });

    connect(m_splitter, &TraceSplitter::connectedLook, this, &TraceSession::connectedLook);
    connect(m_splitter, &TraceSplitter::readyLook, this, &TraceSession::readyLook);
    connect(m_splitter, &TraceSplitter::rowsReset, this, &TraceSession::rowsReset);
    connect(m_splitter, &TraceSplitter::rowActive, this, &TraceSession::rowActive);
    connect(m_splitter, &TraceSplitter::lineRejected, this, &TraceSession::lineRejected);
    connect(m_splitter, &TraceSplitter::barLevel, this, &TraceSession::barLevel);
    connect(m_splitter, &TraceSplitter::oneShotFinished, this, &TraceSession::oneShotFinished);
}

TraceSession::~TraceSession()
{
    // The server and its sockets go in their own thread, then the thread,
    // which ends its own loop (nobody else touches its wake-up as it goes).
    runThere(m_receivingAnchor, [this] {
        delete m_server;
        m_server = nullptr;
        m_receivingAnchor->deleteLater();
        QThread::currentThread()->quit();
    });
    m_receiving->wait();
    // What was read is framed and written before the splitter goes.
    m_framing.reset();
}

void TraceSession::taken(qint64 bytes)
{
    m_backlog.fetch_sub(bytes);
    if (m_starved.load() && m_backlog.load() < BacklogLimit / 2 && m_starved.exchange(false))
        QMetaObject::invokeMethod(m_server, "resumeReading", Qt::QueuedConnection);
}

bool TraceSession::isListening() const
{
    return m_listening;
}

quint16 TraceSession::serverPort() const
{
    return m_port;
}

void TraceSession::endAllConnections()
{
    runThere(m_server, [this] { m_server->endAllConnections(); });
    // Everything the server handed over before is framed and written now,
    // and what the splitter told meanwhile reaches this thread's receivers.
    m_framing->waitIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
