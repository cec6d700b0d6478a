#pragma once

#include <QByteArray>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// The trace server: accepts any number of clients on every local IPv4
// address and turns what they do into three signals. It never looks at the
// bytes.
class DuzodIaemon : public QTcpServer
{
    Q_OBJECT
public:
    // Starts listening on the low 16 bits of port; see isListening().
    DuzodIaemon(QObject *parent, int port);

signals:
    void newConnect();
    void endConnect();
    // count bytes at data, followed by a zero byte that is not counted; valid
    // only during the emission.
    void traceBlock(const char *data, int count);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void readClient(QTcpSocket *socket);
    void discardClient(QTcpSocket *socket);
    void acceptFailed();
    void resumeAfterFailure();

    QByteArray m_block;
    QTimer *m_resumeTimer = nullptr;
    bool m_acceptPaused = false;
};
