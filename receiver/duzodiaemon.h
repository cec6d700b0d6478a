#pragma once

#include <QHash>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// The trace server: accepts any number of clients on every local IPv4
// address and turns what they do into three signals. It never looks at the
// bytes.
class DuzodIaemon : public QTcpServer
{
    Q_OBJECT
    // The connection whose arrival, bytes or close is being signalled: a
    // number given to each accepted client, never reused; 0 between signals.
    // A slot reads it from its sender to keep each client's state apart.
    Q_PROPERTY(quint64 client READ client)
public:
    // Starts listening on the low 16 bits of port; see isListening().
    DuzodIaemon(QObject *parent, int port);

    quint64 client() const { return m_client; }

    // Ends every connection still open as if its client had closed: what it
    // has sent is read and signalled, then endConnect. For a clean exit.
    void endAllConnections();

signals:
    void newConnect();
    void endConnect();
    // count bytes at data, followed by a zero byte that is not counted; valid
    // only during the emission.
    void traceBlock(const char *data, int count);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void readClient(QTcpSocket *socket, quint64 client);
    void discardClient(QTcpSocket *socket, quint64 client);
    void acceptFailed();
    bool descriptorsLow() const;
    void resumeAfterFailure();

    quint64 m_lastClient = 0;
    quint64 m_client = 0;
    qint64 m_openClients = 0;
    QTimer *m_resumeTimer = nullptr;
    bool m_acceptPaused = false;
    int m_maxPending = 30;
    QHash<quint64, QTcpSocket *> m_sockets;
};
