#pragma once

#include "readbuffers.h"

#include <QByteArray>
#include <QTcpServer>

#include <atomic>
#include <vector>

class QThread;
class QTimer;
class SocketReader;

// The trace server: accepts any number of clients on every local address
// (IPv4 and IPv6) and turns what they do into three signals, each naming
// the client (a number given to each accepted connection, never reused). It
// never looks at the bytes.
//
// It accepts on its own thread and shares the connections out among a few
// receiving threads (SocketReader), the first of them its own; a
// connection stays with one of them, so its signals come from one thread,
// in their order: newConnect from the accepting thread before any read,
// then traceChunk and endConnect from its receiving thread. Signals of
// different connections come from different threads at once, so they are
// taken with direct connections by receivers that may be called so.
//
// A connection's socket is read with plain reads and closed only once its
// endConnect has been handled, so a client that sees the receiver close
// knows that everything it sent was taken. What is handed over and not yet
// taken by the other side is bounded (setBacklog).
class DuzodIaemon : public QTcpServer
{
    Q_OBJECT
public:
    // Starts listening on the low 16 bits of port, on address alone or, when
    // it is null, on every local address; see isListening(), and
    // serverError() and errorString() for why not.
    DuzodIaemon(QObject *parent, int port, int receivingThreads = 1, const QHostAddress &address = QHostAddress());
    // Closes every connection still open, without endConnect.
    ~DuzodIaemon() override;

    int connectedClients() const { return m_connected.load(); }

    // Reads stop while pending (bytes handed over in traceChunk, lowered by
    // whoever takes them) is at limit or above, until resumeReading; the
    // bytes of a closing client are always taken. Without it, nothing
    // stops. Set before the first client comes.
    void setBacklog(std::atomic<qint64> *pending, std::atomic<bool> *starved, qint64 limit);

    // For the receiving threads.
    qint64 readChunk() const;
    bool backlogFull();
    void handOver(quint64 client, const QByteArray &bytes, const ReadBuffers::Buffer &holder);
    void ended(quint64 client);
    void closed();
    const std::shared_ptr<ReadBuffers> &buffers() const { return m_buffers; }

public slots:
    // The backlog went down: reads go on where they stopped.
    void resumeReading();
    // Ends every connection still open as if its client had closed it: what
    // has arrived is handed over first, then endConnect.
    void endAllConnections();

signals:
    void newConnect(quint64 client);
    void endConnect(quint64 client);
    // The bytes of one read. They stay valid while holder (when set) is
    // held: a receiver that keeps them past its return keeps a copy of it.
    void traceChunk(quint64 client, const QByteArray &bytes, const ReadBuffers::Buffer &holder);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    bool listenOn(const QHostAddress &address, quint16 port);
    void acceptFailed();
    bool descriptorsLow() const;
    Q_INVOKABLE void resumeAfterFailure();

    std::shared_ptr<ReadBuffers> m_buffers;
    std::vector<SocketReader *> m_readers; // the first lives in this thread
    std::vector<QThread *> m_readerThreads; // of the others
    std::atomic<int> m_connected { 0 };
    quint64 m_lastClient = 0;
    QTimer *m_resumeTimer = nullptr;
    std::atomic<bool> m_acceptPaused { false };
    int m_maxPending = 30;
    std::atomic<qint64> *m_pending = nullptr;
    std::atomic<bool> *m_starved = nullptr;
    qint64 m_backlogLimit = 0;
};
