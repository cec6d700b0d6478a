#include "socketreader.h"

#include "diagnostics.h"
#include "duzodiaemon.h"
#include "socketio.h"

#include <QSocketNotifier>

#include <new>

SocketReader::SocketReader(DuzodIaemon *server) : m_server(server), m_buffers(server->buffers())
{
}

SocketReader::~SocketReader()
{
    closeAll();
}

void SocketReader::closeAll()
{
    for (const Client &c : std::as_const(m_clients)) {
        delete c.notifier;
        SocketIo::close(c.socket);
    }
    m_clients.clear();
    const std::lock_guard<std::mutex> lock(m_adoptedMutex);
    for (const auto &a : m_adopted)
        SocketIo::close(a.second);
    m_adopted.clear();
}

void SocketReader::adopt(quint64 client, qintptr socket)
{
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(m_adoptedMutex);
        first = m_adopted.empty();
        m_adopted.emplace_back(client, socket);
    }
    // One call takes everything adopted meanwhile. By name: nothing of the
    // call is made in this thread's code for the reader's to read, past
    // Qt's queue (see runthere.h).
    if (first)
        QMetaObject::invokeMethod(this, "takeAdopted", Qt::QueuedConnection);
}

void SocketReader::takeAdopted()
{
    std::vector<std::pair<quint64, qintptr>> adopted;
    {
        const std::lock_guard<std::mutex> lock(m_adoptedMutex);
        adopted.swap(m_adopted);
    }
    for (const auto &[client, socket] : adopted) {
        auto *notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        m_clients.insert(client, Client { socket, notifier });
        // A few reads at a time: no client keeps the others from being read.
        connect(notifier, &QSocketNotifier::activated, this,
                [this, client = client] { readClient(client, 4 * m_server->readChunk()); });
    }
}

void SocketReader::resumeReading()
{
    // Each round starts with another client, so none is always read last.
    const QList<quint64> clients = m_clients.keys();
    const qsizetype first = clients.isEmpty() ? 0 : qsizetype(m_resumeRound++ % quint64(clients.size()));
    for (qsizetype k = 0; k < clients.size(); ++k) {
        if (m_server->backlogFull())
            return;
        const auto it = m_clients.constFind(clients.at((first + k) % clients.size()));
        if (it != m_clients.cend())
            it->notifier->setEnabled(true);
    }
}

bool SocketReader::readClient(quint64 client, qint64 budget, bool ignoreBacklog)
{
    while (budget != 0) {
        const auto it = m_clients.constFind(client);
        if (it == m_clients.cend())
            return false;
        if (!ignoreBacklog && m_server->backlogFull()) {
            // Read again once the backlog has gone down.
            it->notifier->setEnabled(false);
            return true;
        }
        const qint64 size = m_server->readChunk();
        const qint64 chunk = budget > 0 ? qMin(budget, size) : size;
        qint64 n = 0;
        try {
            if (!m_buffer || m_bufferSize != size) {
                m_buffer = m_buffers->take(size);
                m_bufferSize = size;
            }
            n = SocketIo::receive(it->socket, m_buffer.get(), chunk);
            if (n > 0) {
                if (n >= size / 2) {
                    // Handed over as it is; the next read takes another.
                    const ReadBuffers::Buffer holder = std::move(m_buffer);
                    m_server->handOver(client, QByteArray::fromRawData(holder.get(), n), holder);
                } else {
                    m_server->handOver(client, QByteArray(m_buffer.get(), n), {});
                }
                if (budget > 0)
                    budget -= qMin(budget, n);
                continue;
            }
        } catch (const std::bad_alloc &) {
            // Out of memory while taking this client's bytes: the client is
            // dropped (its connection ends as if reset), the others go on.
            Diagnostics::say("duzodi: out of memory, a client is disconnected");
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

void SocketReader::finish(quint64 client)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    const Client gone = *it;
    m_clients.erase(it);
    delete gone.notifier;
    m_server->ended(client);
    // Closed only now: the client sees its connection end once its lines
    // and its record are written.
    SocketIo::close(gone.socket);
    m_server->closed();
}

void SocketReader::catchUp()
{
    takeAdopted();
    const QList<quint64> clients = m_clients.keys();
    // As much as one wake-up reads, within the backlog: a client that has
    // gone has little left, and one that goes on sending is not waited for.
    for (const quint64 client : clients)
        readClient(client, 4 * m_server->readChunk());
}

void SocketReader::endAllConnections()
{
    takeAdopted();
    while (!m_clients.isEmpty()) {
        const quint64 next = m_clients.cbegin().key();
        // What the system has received still counts; bounded, as a client
        // may go on sending meanwhile.
        if (readClient(next, 256 * m_server->readChunk(), true))
            finish(next);
    }
}
