#pragma once

#include "listenfailure.h"
#include "rules.h"
#include "runsettings.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

class DuzodIaemon;
class IoPool;
class QTimer;
class SessionSink;
class TraceSplitter;

// One run of the receiver without any window: the trace server listening on
// the port of the settings and the splitter writing the result files, wired
// to each other, and the front on the session's thread: the tick, and the
// signals that say what a window would show. The window, the tests, the
// fuzz target and the benchmark all drive the receiver through it.
//
// The work runs on a few loops (IoPool), each with a thread of its own:
// each client is read and framed on one of them, the pieces of a large read
// on others; the rules that span clients are applied on one strand by
// whichever thread gives them an entry; each result file has a writer
// thread. What is read and not yet written is bounded (FlowBound), so
// memory stays flat when targets send faster than the files take it. The
// session's thread keeps the tick and the signals; the counts it is asked
// for are published as they change, so it never waits for a loop.
class TraceSession : public QObject
{
    Q_OBJECT
public:
    explicit TraceSession(const RunSettings &settings, QObject *parent = nullptr);
    ~TraceSession() override;

    // False when the port could not be bound.
    bool isListening() const;
    ListenFailure listenFailure() const;
    // The system's text for it, null while listening.
    QString listenFailureText() const;
    // The port actually bound (the system's choice for port 0), 0 when not listening.
    quint16 serverPort() const;
    const RunSettings &settings() const { return m_settings; }

    // Clients connected now.
    int connectedClients() const;
    // Lines in the channel's result file so far, as far as they are written.
    qint64 linesWritten(int channel) const;
    // Bytes received from all clients so far.
    qint64 bytesReceived() const;
    // Lines routed to the channel's file that it did not take, and status
    // records that could not be written: exact once settled.
    qint64 linesLost(int channel) const;
    qint64 statusRecordsLost() const;
    // False once a connection's first line went to the file of lines to split.
    bool noLineRejected() const;

    // Waits until every line received so far is in its file (or lost), every
    // record written.
    void settle();
    // The end of a run: the server stops (clients still connected are cut
    // off), what was received is written (a FIFO that takes nothing for a
    // while loses the rest of its lines rather than hold the end), and the
    // counts are final.
    void finishWrites();
    // Ends every open connection as if its client had closed it, so every
    // line received is in its file and every record written.
    void endAllConnections();

    // The splitter, for tests that feed it as clients would.
    TraceSplitter *splitter() const { return m_splitter.get(); }
    QTimer *tickTimer() const { return m_tickTimer; }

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
    class Front;
    void tickReceived();
    // Invoked by name from the rules' thread: the queued call then carries
    // nothing of ours across threads but what the told queue's lock guards.
    Q_INVOKABLE void deliver();

    RunSettings m_settings;
    QTimer *m_tickTimer = nullptr;

    // What the rules told and the ticks they made, not yet signalled: from
    // any thread into the queue, out on this thread, in order.
    struct Told
    {
        bool tick = false;
        Rules::Told told = Rules::Told::ConnectedLook;
        int channel = 0;
        quint64 connects = 0;
        Rules::Tick levels;
    };
    // Held alone.
    std::mutex m_toldMutex;
    std::vector<Told> m_told;
    quint64 m_connectsShown = 0; // the connections applied at the last connected look shown

    // In the order they are made; they go in the reverse order, the server
    // and its loops before the splitter.
    std::unique_ptr<Front> m_front;
    std::unique_ptr<IoPool> m_pool;
    std::unique_ptr<TraceSplitter> m_splitter;
    std::unique_ptr<SessionSink> m_sink;
    std::unique_ptr<DuzodIaemon> m_server;
};
