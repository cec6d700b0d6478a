#pragma once

#include "runsettings.h"

#include <QObject>

#include <atomic>
#include <memory>

class DuzodIaemon;
class FramingPipeline;
class QThread;
class TraceSplitter;

// One run of the receiver without any window: the trace server listening on
// the port of the settings and the splitter writing the result files, wired
// to each other. The window, the tests, the fuzz target and the benchmark
// all drive the receiver through it; what a window would show is told
// through the signals.
//
// The work is spread over threads: the server accepts in a thread of its
// own and reads the sockets there and in a few more, each connection in one
// of them; each connection's reads are framed on a pool of workers (several
// connections at once, one connection's reads in their order); the rules
// that span clients are then applied to each read in the order the reads
// were handed over (FramingPipeline), so the files are as if one thread had
// done it all; one writer thread per result file writes the lines. The
// session's thread (the window's) keeps the tick and the signals. What the
// server has read and the workers not yet framed is bounded, so memory
// stays flat when targets send faster than the files take it.
class TraceSession : public QObject
{
    Q_OBJECT
public:
    explicit TraceSession(const RunSettings &settings, QObject *parent = nullptr);
    ~TraceSession() override;

    // False when the port could not be bound.
    bool isListening() const;
    // Why not: the QAbstractSocket::SocketError of the failed listen and
    // Qt's text for it; -1 and null while listening.
    int listenError() const { return m_listenError; }
    QString listenErrorString() const { return m_listenErrorString; }
    // The port actually bound (the system's choice for port 0), 0 when not listening.
    quint16 serverPort() const;
    const RunSettings &settings() const { return m_settings; }

    TraceSplitter *splitter() const { return m_splitter; }

    // Ends every open connection as if its client had closed it, so every
    // line received is in its file and every record written.
    void endAllConnections();

signals:
    // A client connected: "Connected", light on, indicator empty.
    void connectedLook();
    // The last client went: ready text, light off.
    void readyLook();
    // The rows go back to rest: bars empty, labels grey.
    void rowsReset();
    // A line of this row's channel was split while the row was at rest.
    void rowActive(int channel);
    // The first line of a connection went to the file of lines to split.
    void lineRejected();
    // The bar of a row shows this level (0 to 32).
    void barLevel(int channel, int level);
    // One-shot mode: the countdown after the first client has gone ran out.
    void oneShotFinished();

private:
    void taken(qint64 bytes);

    RunSettings m_settings;
    QThread *m_receiving = nullptr;
    QObject *m_receivingAnchor = nullptr; // lives in m_receiving, to run code there
    DuzodIaemon *m_server = nullptr; // lives in m_receiving
    bool m_listening = false;
    int m_listenError = -1;
    QString m_listenErrorString;
    quint16 m_port = 0;
    TraceSplitter *m_splitter = nullptr;
    std::unique_ptr<FramingPipeline> m_framing;
    // Bytes read and not yet framed; the server stops reading at the limit
    // and raises starved, and is told to go on once they are framed.
    std::atomic<qint64> m_backlog { 0 };
    std::atomic<bool> m_starved { false };
};
