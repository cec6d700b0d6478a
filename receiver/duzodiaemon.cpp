#include "duzodiaemon.h"

#include "descriptorlimit.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {
// Descriptors kept free for the result and status files: accepting stops
// short of the limit, so the lines of the clients already connected can
// still be written when the crowd is larger than the process may hold.
constexpr qint64 DescriptorReserve = 16;
// Below this many descriptors in use (a rough count), nobody counts exactly.
constexpr qint64 DescriptorSlack = 64;

// Sets the client being signalled for the life of one emission; nested
// event loops (a modal box) may signal another client meanwhile.
class ClientScope
{
public:
    ClientScope(quint64 &current, quint64 client) : m_current(current), m_outer(current) { m_current = client; }
    ~ClientScope() { m_current = m_outer; }
    ClientScope(const ClientScope &) = delete;
    ClientScope &operator=(const ClientScope &) = delete;

private:
    quint64 &m_current;
    const quint64 m_outer;
};

// How long to wait before accepting again when the process is out of
// descriptors; a closing client resumes accepting at once.
constexpr int AcceptRetryInterval = 250; // ms
constexpr qint64 ReadChunk = 256 * 1024;
}

DuzodIaemon::DuzodIaemon(QObject *parent, int port) : QTcpServer(parent)
{
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(AcceptRetryInterval);
    connect(m_resumeTimer, &QTimer::timeout, this, &DuzodIaemon::resumeAfterFailure);
    connect(this, &QTcpServer::acceptError, this, &DuzodIaemon::acceptFailed);
    m_maxPending = maxPendingConnections();
    listen(QHostAddress::AnyIPv4, quint16(port & 0xFFFF));
}

void DuzodIaemon::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    // A bounded socket buffer keeps each read cache-sized and the memory flat
    // however fast a target streams; the kernel holds the rest.
    socket->setReadBufferSize(ReadChunk);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    ++m_openClients;
    const quint64 client = ++m_lastClient;
    m_sockets.insert(client, socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, client] { readClient(socket, client); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, client] { discardClient(socket, client); });
    // A connection that ends in an error (reset by the peer, say) ends like an
    // orderly close; otherwise the window would show it as connected for ever.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, client] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            discardClient(socket, client);
    });
    {
        const ClientScope scope(m_client, client);
        emit newConnect();
    }
    if (descriptorsLow())
        acceptFailed();
}

bool DuzodIaemon::descriptorsLow() const
{
    const qint64 max = DescriptorLimit::maximum();
    if (max < 0 || m_openClients + DescriptorSlack + DescriptorReserve < max)
        return false;
    const qint64 open = DescriptorLimit::inUse();
    return open >= 0 && open + DescriptorReserve >= max;
}

void DuzodIaemon::readClient(QTcpSocket *socket, quint64 client)
{
    const ClientScope scope(m_client, client);
    while (true) {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return;
        // Taking the socket's buffer whole hands its bytes over without a
        // copy; a QByteArray always keeps a zero byte after its data.
        const QByteArray block = socket->read(qMin<qint64>(available, ReadChunk));
        if (block.isEmpty())
            return;
        emit traceBlock(block.constData(), int(block.size()));
    }
}

void DuzodIaemon::discardClient(QTcpSocket *socket, quint64 client)
{
    // The last bytes of a closing client still count.
    readClient(socket, client);
    socket->disconnect(this);
    socket->deleteLater();
    m_sockets.remove(client);
    --m_openClients;
    {
        const ClientScope scope(m_client, client);
        emit endConnect();
    }
    if (m_acceptPaused)
        resumeAfterFailure();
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

void DuzodIaemon::endAllConnections()
{
    const QHash<quint64, QTcpSocket *> open = m_sockets;
    for (auto it = open.cbegin(); it != open.cend(); ++it) {
        QTcpSocket *socket = it.value();
        const quint64 client = it.key();
        readClient(socket, client);
        // What the system has received but the socket not yet taken in still
        // counts; bounded, as a client may go on sending meanwhile.
        const int fd = int(socket->socketDescriptor());
        QByteArray block(int(ReadChunk) + 1, Qt::Uninitialized);
        for (int round = 0; fd >= 0 && round < 256; ++round) {
            const ssize_t n = ::recv(fd, block.data(), size_t(ReadChunk), MSG_DONTWAIT);
            if (n <= 0)
                break;
            block[qsizetype(n)] = '\0';
            const ClientScope scope(m_client, client);
            emit traceBlock(block.constData(), int(n));
        }
        discardClient(socket, client);
    }
}
