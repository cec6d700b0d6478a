#include "duzodiaemon.h"

#include "descriptorlimit.h"
#include "socketio.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <new>

namespace {
// Descriptors kept free for the result and status files: accepting stops
// short of the limit, so the lines of the clients already connected can
// still be written when the crowd is larger than the process may hold.
constexpr qint64 DescriptorReserve = 16;
// Below this many descriptors in use (a rough count), nobody counts exactly.
constexpr qint64 DescriptorSlack = 64;

// How long to wait before accepting again when the process is out of
// descriptors; a closing client resumes accepting at once.
constexpr int AcceptRetryInterval = 250; // ms
// The most one read takes. Large reads cost the fewest calls and wake-ups
// per byte; with many clients each one's reads get smaller, so that all the
// socket buffers together stay within ReadBudget however many there are.
constexpr qint64 MaxReadChunk = 1024 * 1024;
constexpr qint64 MinReadChunk = 64 * 1024;
constexpr qint64 ReadBudget = 8 * 1024 * 1024;
// The connections waiting to be accepted that the system keeps (it caps it
// at its own limit, somaxconn).
constexpr int ListenBacklog = 1024;
}

qint64 DuzodIaemon::readChunk() const
{
    const qint64 share = ReadBudget / qMax<qint64>(1, m_clients.size());
    return qBound(MinReadChunk, share & ~qint64(4095), MaxReadChunk);
}

DuzodIaemon::DuzodIaemon(QObject *parent, int port) : QTcpServer(parent)
{
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(AcceptRetryInterval);
    connect(m_resumeTimer, &QTimer::timeout, this, &DuzodIaemon::resumeAfterFailure);
    connect(this, &QTcpServer::acceptError, this, &DuzodIaemon::acceptFailed);
    m_maxPending = maxPendingConnections();
    // A crowd of clients must not run out of descriptors at a soft limit
    // far below what the process may have.
    DescriptorLimit::raiseToHardLimit();
    // Clients the system keeps waiting while accepting pauses (or a burst
    // arrives): past this queue it drops their handshakes and even their
    // closes, which it then sees only on a retransmission seconds later.
    setListenBacklogSize(ListenBacklog);
    // Dual-stack on every local address; a host without IPv6 listens on IPv4 alone.
    if (!listen(QHostAddress::Any, quint16(port & 0xFFFF)))
        listen(QHostAddress::AnyIPv4, quint16(port & 0xFFFF));
}

DuzodIaemon::~DuzodIaemon()
{
    for (const Client &c : std::as_const(m_clients)) {
        delete c.notifier;
        SocketIo::close(c.socket);
    }
}

void DuzodIaemon::incomingConnection(qintptr socketDescriptor)
{
    if (!SocketIo::setNonBlocking(socketDescriptor)) {
        SocketIo::close(socketDescriptor);
        return;
    }
    const quint64 client = ++m_lastClient;
    auto *notifier = new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this);
    m_clients.insert(client, Client { socketDescriptor, notifier });
    // A few reads at a time: no client keeps the others from being read.
    connect(notifier, &QSocketNotifier::activated, this, [this, client] { readClient(client, 4 * readChunk()); });
    emit newConnect(client);
    if (descriptorsLow())
        acceptFailed();
}

bool DuzodIaemon::descriptorsLow() const
{
    const qint64 max = DescriptorLimit::maximum();
    if (max < 0 || qint64(m_clients.size()) + DescriptorSlack + DescriptorReserve < max)
        return false;
    const qint64 open = DescriptorLimit::inUse();
    return open >= 0 && open + DescriptorReserve >= max;
}

void DuzodIaemon::setBacklog(std::atomic<qint64> *pending, std::atomic<bool> *starved, qint64 limit)
{
    m_pending = pending;
    m_starved = starved;
    m_backlogLimit = limit;
}

// True when the other side has enough to do: reading stops until it says
// resumeReading. The flag is raised before the second look, so a backlog
// that drains meanwhile is seen by one side or the other.
bool DuzodIaemon::backlogFull()
{
    if (!m_pending || m_pending->load() < m_backlogLimit)
        return false;
    m_starved->store(true);
    if (m_pending->load() < m_backlogLimit) {
        m_starved->store(false);
        return false;
    }
    return true;
}

void DuzodIaemon::resumeReading()
{
    // Each round starts with another client, so none is always read last.
    const QList<quint64> clients = m_clients.keys();
    const qsizetype first = clients.isEmpty() ? 0 : qsizetype(m_resumeRound++ % quint64(clients.size()));
    for (qsizetype k = 0; k < clients.size(); ++k) {
        if (m_starved && m_starved->load())
            return;
        const auto it = m_clients.constFind(clients.at((first + k) % clients.size()));
        if (it != m_clients.cend())
            it->notifier->setEnabled(true);
    }
}

bool DuzodIaemon::readClient(quint64 client, qint64 budget, bool ignoreBacklog)
{
    while (budget != 0) {
        const auto it = m_clients.constFind(client);
        if (it == m_clients.cend())
            return false;
        if (!ignoreBacklog && backlogFull()) {
            // Read again once the backlog has gone down.
            it->notifier->setEnabled(false);
            return true;
        }
        const qint64 chunk = budget > 0 ? qMin(budget, readChunk()) : readChunk();
        qint64 n = 0;
        try {
            QByteArray block(chunk, Qt::Uninitialized);
            n = SocketIo::receive(it->socket, block.data(), chunk);
            if (n > 0) {
                block.truncate(n);
                if (m_pending)
                    m_pending->fetch_add(n);
                emit traceChunk(client, block);
                if (budget > 0)
                    budget -= qMin(budget, n);
                continue;
            }
        } catch (const std::bad_alloc &) {
            // Out of memory while taking this client's bytes: the client is
            // dropped (its connection ends as if reset), the others go on.
            std::fprintf(stderr, "duzodi: out of memory, a client is disconnected\n");
            std::fflush(stderr);
            n = SocketIo::Failed;
        }
        if (n == SocketIo::WouldBlock)
            return true;
        // Closed by the peer, or reset: a connection that ends in an error
        // ends like an orderly close, or the window would show it as
        // connected for ever.
        finish(client);
        return false;
    }
    return true;
}

void DuzodIaemon::finish(quint64 client)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    const Client gone = *it;
    m_clients.erase(it);
    delete gone.notifier;
    emit endConnect(client);
    // Closed only now: the client sees its connection end once its lines
    // and its record are written.
    SocketIo::close(gone.socket);
    if (m_acceptPaused)
        resumeAfterFailure();
}

void DuzodIaemon::endAllConnections()
{
    while (!m_clients.isEmpty()) {
        const quint64 next = m_clients.cbegin().key();
        // What the system has received still counts; bounded, as a client
        // may go on sending meanwhile.
        if (readClient(next, 256 * readChunk(), true))
            finish(next);
    }
}

void DuzodIaemon::acceptFailed()
{
    // Out of descriptors, or close to it: accepting pauses (the listening
    // socket would otherwise wake the loop without end) and resumes a little
    // later. Qt reports an accept error only when the socket engine had no
    // error before, so the reserve, not the error, is what mostly stops here.
    pauseAccepting();
    // Qt goes on taking every waiting client in the read that paused;
    // allowing no pending connection ends that loop at its next turn.
    setMaxPendingConnections(0);
    m_acceptPaused = true;
    m_resumeTimer->start();
}

void DuzodIaemon::resumeAfterFailure()
{
    m_resumeTimer->stop();
    if (descriptorsLow()) {
        m_resumeTimer->start();
        return;
    }
    m_acceptPaused = false;
    setMaxPendingConnections(m_maxPending);
    resumeAccepting();
}
