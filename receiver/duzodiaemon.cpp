#include "duzodiaemon.h"

#include "descriptorlimit.h"

#include <QTcpSocket>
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

void DuzodIaemon::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    const quint64 client = ++m_lastClient;
    m_clients.insert(client, Client { socket });
    // A bounded socket buffer keeps the memory flat however fast a target
    // streams; the kernel holds the rest. Nothing is read before the event
    // loop runs again.
    socket->setReadBufferSize(readChunk());
    connect(socket, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
    connect(socket, &QTcpSocket::disconnected, this, [this, client] { clientGone(client); });
    // A connection that ends in an error (reset by the peer, say) ends like an
    // orderly close; otherwise the window would show it as connected for ever.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, client] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            clientGone(client);
    });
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

void DuzodIaemon::readClient(quint64 client)
{
    while (true) {
        const auto it = m_clients.constFind(client);
        if (it == m_clients.cend())
            return;
        QTcpSocket *socket = it->socket;
        const qint64 chunk = readChunk();
        if (socket->readBufferSize() != chunk)
            socket->setReadBufferSize(chunk); // clients came or went
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return;
        try {
            // Taking the socket's buffer whole hands its bytes over without a
            // copy; a QByteArray always keeps a zero byte after its data.
            const QByteArray block = socket->read(qMin<qint64>(available, chunk));
            if (block.isEmpty())
                return;
            emit traceBlock(client, block.constData(), int(block.size()));
        } catch (const std::bad_alloc &) {
            // Out of memory while taking this client's bytes: the client is
            // dropped (its connection ends as if reset), the others go on.
            std::fprintf(stderr, "duzodi: out of memory, a client is disconnected\n");
            std::fflush(stderr);
            socket->abort();
            clientGone(client);
            return;
        }
    }
}

void DuzodIaemon::clientGone(quint64 client)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end() || it->closed)
        return;
    it->closed = true;
    // The last bytes of a closing client still count.
    readClient(client);
    finish(client);
}

void DuzodIaemon::finish(quint64 client)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    QTcpSocket *socket = it->socket;
    m_clients.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    emit endConnect(client);
    if (m_acceptPaused)
        resumeAfterFailure();
}

void DuzodIaemon::endAllConnections()
{
    while (!m_clients.isEmpty()) {
        const quint64 next = m_clients.cbegin().key();
        m_clients[next].closed = true;
        drain(next);
        finish(next);
    }
}

void DuzodIaemon::drain(quint64 client)
{
    // What the system has received but the socket not taken in yet still
    // counts; bounded, as a client may go on sending meanwhile.
    for (int round = 0; round < 256; ++round) {
        readClient(client);
        const auto it = m_clients.constFind(client);
        if (it == m_clients.cend() || !it->socket->waitForReadyRead(0))
            break;
    }
    readClient(client);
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
