#pragma once

#include "readbuffers.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class DuzodIaemon;
class QSocketNotifier;

// One receiving thread's share of the connections: it watches their
// sockets, reads them with plain reads and hands every read to the server's
// signals, on its own thread. A read that fills much of its buffer is
// handed over in the buffer itself (pooled, so its pages are not faulted in
// afresh); a smaller one is copied and the buffer is read into again.
// Everything but adopt runs on the reader's thread.
class SocketReader : public QObject
{
    Q_OBJECT
public:
    explicit SocketReader(DuzodIaemon *server);
    // Closes every socket still held, without endConnect.
    ~SocketReader() override;

    // From any thread: the accepted connection is this reader's from now on.
    void adopt(quint64 client, qintptr socket);
    // The backlog went down: reads go on where they stopped.
    Q_INVOKABLE void resumeReading();
    // Takes what has happened on the connections so far (what they sent,
    // their closes), without waiting for more.
    void catchUp();
    // Reads what has arrived on every connection, then ends it.
    void endAllConnections();
    // Closes every socket, without endConnect.
    void closeAll();

private:
    struct Client
    {
        qintptr socket = -1;
        QSocketNotifier *notifier = nullptr;
    };

    Q_INVOKABLE void takeAdopted();
    // Reads what the client sent, up to budget bytes; false when the
    // connection has ended (and finish has run).
    bool readClient(quint64 client, qint64 budget, bool ignoreBacklog = false);
    void finish(quint64 client);

    DuzodIaemon *m_server;
    std::shared_ptr<ReadBuffers> m_buffers;
    ReadBuffers::Buffer m_buffer; // read into next, m_bufferSize bytes
    qint64 m_bufferSize = 0;
    QHash<quint64, Client> m_clients;
    quint64 m_resumeRound = 0;
    // Handed over by the accepting thread, not yet watched.
    std::mutex m_adoptedMutex;
    std::vector<std::pair<quint64, qintptr>> m_adopted;
};
