#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>

#include <atomic>

class QSocketNotifier;
class QTimer;

// The trace server: accepts any number of clients on every local address
// (IPv4 and IPv6) and turns what they do into three signals, each naming
// the client (a number given to each accepted connection, never reused). It
// never looks at the bytes. It may live in a thread of its own: its reads
// are handed over as chunks of their own, and what is handed over and not
// yet taken by the other side is bounded (setBacklog).
//
// A connection's socket is read with plain reads and closed only once its
// endConnect has been handled, so a client that sees the receiver close
// knows that everything it sent was taken.
class DuzodIaemon : public QTcpServer
{
    Q_OBJECT
public:
    // Starts listening on the low 16 bits of port; see isListening().
    DuzodIaemon(QObject *parent, int port);
    // Closes every connection still open, without endConnect.
    ~DuzodIaemon() override;

    int connectedClients() const { return int(m_clients.size()); }

    // Reads stop while pending (bytes handed over in traceChunk, lowered by
    // whoever takes them) is at limit or above, until resumeReading; the
    // bytes of a closing client are always taken. Without it, nothing stops.
    void setBacklog(std::atomic<qint64> *pending, std::atomic<bool> *starved, qint64 limit);

public slots:
    // The backlog went down: reads go on where they stopped.
    void resumeReading();
    // Ends every connection still open as if its client had closed it: what
    // has arrived is handed over first, then endConnect.
    void endAllConnections();

signals:
    void newConnect(quint64 client);
    void endConnect(quint64 client);
    // The bytes of one read, in a chunk of their own.
    void traceChunk(quint64 client, const QByteArray &bytes);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Client
    {
        qintptr socket = -1;
        QSocketNotifier *notifier = nullptr;
    };

    qint64 readChunk() const;
    bool backlogFull();
    // Reads what the client sent, up to budget bytes (or as much as there is
    // when budget is negative); false when the connection has ended (and
    // finish has run).
    bool readClient(quint64 client, qint64 budget, bool ignoreBacklog = false);
    void finish(quint64 client);
    void acceptFailed();
    bool descriptorsLow() const;
    void resumeAfterFailure();

    QHash<quint64, Client> m_clients;
    quint64 m_lastClient = 0;
    QTimer *m_resumeTimer = nullptr;
    bool m_acceptPaused = false;
    int m_maxPending = 30;
    std::atomic<qint64> *m_pending = nullptr;
    std::atomic<bool> *m_starved = nullptr;
    qint64 m_backlogLimit = 0;
    quint64 m_resumeRound = 0;
};
