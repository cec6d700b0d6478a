#pragma once

#include "runsettings.h"

#include <QObject>

#include <memory>

class Backlog;
class DuzodIaemon;
class IoThreads;
class ReadPool;
class Sequencer;
class SessionSink;
class TraceSplitter;

// One run of the receiver without any window: the trace server listening on
// the port of the settings and the splitter writing the result files, wired
// to each other. The window, the tests, the fuzz target and the benchmark
// all drive the receiver through it; what a window would show is told
// through the signals.
//
// The work runs on a few threads of one event loop (IoThreads): each
// client on a strand of its own, where its socket is read and its reads
// framed; the sequencer on another, where the rules that span clients are
// applied to each framed read, connect and close, one at a time; one writer
// thread per result file writes the lines. The session's thread (the
// window's) keeps the tick and the signals. What is read and not yet
// written is bounded (Backlog), so memory stays flat when targets send
// faster than the files take it.
class TraceSession : public QObject
{
    Q_OBJECT
public:
    explicit TraceSession(const RunSettings &settings, QObject *parent = nullptr);
    ~TraceSession() override;

    // True when text is an IPv4 or IPv6 address to listen on.
    static bool isListenAddress(const QString &text);

    // False when the port could not be bound.
    bool isListening() const;
    // Why the port could not be bound.
    enum class ListenFailure { None, AddressInUse, Access, AddressNotAvailable, Other };
    ListenFailure listenFailure() const;
    // The system's text for it, null while listening.
    QString listenFailureText() const;
    // The port actually bound (the system's choice for port 0), 0 when not listening.
    quint16 serverPort() const;
    const RunSettings &settings() const { return m_settings; }

    TraceSplitter *splitter() const { return m_splitter; }
    // What is read and not yet written, for all clients together.
    Backlog &backlog() const { return *m_backlog; }

    // Ends every open connection as if its client had closed it, so every
    // line received is in its file and every record written.
    void endAllConnections();

    // Clients connected now.
    int connectedClients() const;
    // Lines in the channel's result file so far, as far as they are written.
    qint64 linesWritten(int channel) const;
    // Bytes received from all clients so far.
    qint64 bytesReceived() const;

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
    RunSettings m_settings;
    TraceSplitter *m_splitter = nullptr;
    // In the order they are made; they go in the reverse order.
    std::unique_ptr<Backlog> m_backlog;
    std::unique_ptr<ReadPool> m_reads;
    std::unique_ptr<IoThreads> m_io;
    std::unique_ptr<Sequencer> m_sequencer;
    std::unique_ptr<SessionSink> m_sink;
    std::unique_ptr<DuzodIaemon> m_server;
};
