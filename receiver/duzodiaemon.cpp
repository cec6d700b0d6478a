#include "duzodiaemon.h"

#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace {
// How long to wait before accepting again when the process is out of
// descriptors; a closing client resumes accepting at once.
constexpr int AcceptRetryInterval = 250; // ms
}

DuzodIaemon::DuzodIaemon(QObject *parent, int port) : QTcpServer(parent)
{
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(AcceptRetryInterval);
    connect(m_resumeTimer, &QTimer::timeout, this, &DuzodIaemon::resumeAfterFailure);
    connect(this, &QTcpServer::acceptError, this, &DuzodIaemon::acceptFailed);
    listen(QHostAddress::AnyIPv4, quint16(port & 0xFFFF));
}

void DuzodIaemon::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { discardClient(socket); });
    // A connection that ends in an error (reset by the peer, say) ends like an
    // orderly close; otherwise the window would show it as connected for ever.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            discardClient(socket);
    });
    emit newConnect();
}

void DuzodIaemon::readClient(QTcpSocket *socket)
{
    while (true) {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return;
        const qint64 n = qMin<qint64>(available, std::numeric_limits<int>::max() - 1);
        m_block.resize(n + 1);
        const qint64 got = socket->read(m_block.data(), n);
        if (got <= 0)
            return;
        m_block[got] = '\0';
        emit traceBlock(m_block.constData(), int(got));
        if (m_block.capacity() > 8 * 1024 * 1024)
            m_block = QByteArray();
    }
}

void DuzodIaemon::discardClient(QTcpSocket *socket)
{
    // The last bytes of a closing client still count.
    readClient(socket);
    socket->disconnect(this);
    socket->deleteLater();
    emit endConnect();
    if (m_acceptPaused)
        resumeAfterFailure();
}

void DuzodIaemon::acceptFailed()
{
    // Out of descriptors: accepting pauses (the listening socket would
    // otherwise wake the loop without end) and resumes a little later.
    pauseAccepting();
    m_acceptPaused = true;
    m_resumeTimer->start();
}

void DuzodIaemon::resumeAfterFailure()
{
    m_resumeTimer->stop();
    m_acceptPaused = false;
    resumeAccepting();
}
