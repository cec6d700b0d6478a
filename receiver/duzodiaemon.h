#pragma once

#include <QHash>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// The trace server: accepts any number of clients on every local address
// (IPv4 and IPv6) and turns what they do into three signals, each naming
// the client (a number given to each accepted connection, never reused). It
// never looks at the bytes.
class DuzodIaemon : public QTcpServer
{
    Q_OBJECT
public:
    // Starts listening on the low 16 bits of port; see isListening().
    DuzodIaemon(QObject *parent, int port);

    int connectedClients() const { return int(m_clients.size()); }

public slots:
    // Ends every connection still open as if its client had closed it: what
    // has arrived is handed over first, then endConnect.
    void endAllConnections();

signals:
    void newConnect(quint64 client);
    void endConnect(quint64 client);
    // count bytes at data, followed by a zero byte that is not counted; valid
    // only during the emission.
    void traceBlock(quint64 client, const char *data, int count);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Client
    {
        QTcpSocket *socket = nullptr;
        bool closed = false; // its end is being handled
    };

    qint64 readChunk() const;
    void readClient(quint64 client);
    void clientGone(quint64 client);
    void finish(quint64 client);
    void drain(quint64 client);
    void acceptFailed();
    bool descriptorsLow() const;
    void resumeAfterFailure();

    QHash<quint64, Client> m_clients;
    quint64 m_lastClient = 0;
    QTimer *m_resumeTimer = nullptr;
    bool m_acceptPaused = false;
    int m_maxPending = 30;
};
