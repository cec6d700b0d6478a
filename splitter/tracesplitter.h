#pragma once

#include "resultchannel.h"
#include "resultfile.h"
#include "runsettings.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>

class QTimer;

// Frames the trace stream, routes every completed line into its result file,
// counts, follows the connections and writes the status record. It owns no
// widget: what the window shows is told through the signals.
//
// Each client's stream is framed on its own, so clients sending at once
// never mix their lines; the caller names the client of every call.
//
// Memory stays flat whatever a client sends: the head of an unfinished line
// is kept only up to lineHoldLimit() bytes. Past that, the line's file is
// known from its first bytes and the line is written through to it as it
// arrives; the file is held for that client until the line ends (and taken
// back out if it never does). A line of another client for a held file
// waits, with the rest of that client's read, and the client is asked to
// stop sending (stopReading) until the file is free (resumeReading).
class TraceSplitter : public QObject
{
    Q_OBJECT
public:
    explicit TraceSplitter(const RunSettings &settings, QObject *parent = nullptr);
    ~TraceSplitter() override;

    // The lines of the channel written so far (waits for the writer).
    int blockCount(int channel)
    {
        waitForWrites();
        return m_blockCount[channel];
    }
    // Waits until every line handed to the writer is in its file.
    void waitForWrites();
    int activityCount(int channel) const { return m_activityCount[channel]; }
    bool noLineRejected() const { return m_noLineRejected; }
    int exitCountdown() const { return m_exitCountdown; }
    QTimer *tickTimer() const { return m_tickTimer; }
    int connectedClients() const { return int(m_clients.size()); }
    // True while the client has bytes waiting for a file another client holds.
    bool isWaiting(quint64 client) const;

    qsizetype lineHoldLimit() const { return m_lineHoldLimit; }
    void setLineHoldLimit(qsizetype bytes) { m_lineHoldLimit = qMax<qsizetype>(bytes, 16); }

public slots:
    void newConnect(quint64 client);
    void endConnect(quint64 client);
    void tickReceived();
    void traceBlock(quint64 client, const char *data, int count);

signals:
    // A client connected: "Connected", light on, indicator empty.
    void connectedLook();
    // The last client went: ready text, light off.
    void readyLook();
    // The rows go back to rest: bars empty, labels grey.
    void rowsReset();
    // A line of this row's channel was split while the row was at rest.
    void rowActive(int channel);
    // The first line of the connection went to the file of lines to split.
    void lineRejected();
    // The bar of a row shows this level (0 to 32).
    void barLevel(int channel, int level);
    // One-shot mode: the countdown after the first client has gone ran out.
    void oneShotFinished();
    // The client's next bytes cannot be taken yet: stop reading its socket
    // (emitted during its traceBlock); resumeReading says when to go on.
    void stopReading(quint64 client);
    void resumeReading(quint64 client);

private:
    struct Client
    {
        bool inBlock = false;
        // The head of an unfinished line; the whole line when it is short.
        QByteArray currentLine;
        // The file an unfinished long line is written through to.
        int throughChannel = NoChannel;
        bool throughLost = false; // its file could not take it: drop to the line feed
        bool throughStamped = false; // a dated TPF line: the stamp goes before the line feed
        // A long date line: only its first two bytes matter, the rest is dropped.
        bool swallowing = false;
        // Bytes not framed yet because a file they go to is held by another client.
        QByteArray waiting;
    };

    enum class Split { Done, Wait };

    bool frame(quint64 client, Client &cl, const char *p, const char *end);
    int destination(const char *line, qsizetype length) const;
    Split splitLine(quint64 client, const char *line, qsizetype length);
    bool beginLine(int destination, const char *line, qsizetype length);
    void lineEffects(int channel);
    bool appendLine(quint64 client, const char *text, qsizetype length, int channel);
    const char *routeRun(Client &cl, const char *p, const char *end);
    bool openLogically(int channel);
    void noteWriter(quint64 client, int channel);
    bool heldByOther(int channel, quint64 client) const { return m_held[channel] && m_holder[channel] != client; }
    bool startThrough(quint64 client, Client &cl);
    void writeThrough(Client &cl, const char *data, qsizetype length);
    void finishThrough(Client &cl, const char *data, qsizetype length);
    void abandonThrough(Client &cl);
    void release(int channel);
    void serveWaiting();
    void removeStale(int channel);
    void flushAll();
    void closeAll();
    void collect(int channel, int lines);
    void writeStatusRecord();

    RunSettings m_settings;
    qsizetype m_lineHoldLimit = 64 * 1024;

    QHash<quint64, Client> m_clients; // per connected client
    // The client whose long line is being written to a channel's file.
    bool m_held[ChannelCount] = {};
    quint64 m_holder[ChannelCount] = {};
    bool m_released = false; // a held file became free: waiting clients may go on
    int m_depth = 0; // nesting of public entry points, so waiting clients are served once, at the top

    // routing and writing
    // Per channel, during one frame: a line of it was written as it came
    // (see routeRun). The destination of a channel's lines, where that does
    // not depend on their bytes.
    bool m_runReady[ChannelCount] = {};
    int m_plainDestination[ChannelCount] = {};
    unsigned m_datedCode[ChannelCount] = {};
    int m_lastLineChannel = NoChannel;
    bool m_fileOpen = false; // the one result file kept open between lines
    int m_openFileChannel = RIO;
    bool m_removeRioPending = false;
    bool m_removeTdfPending = false;
    bool m_noLineRejected = true;
    int m_activityCount[RowCount] = {};
    int m_blockCount[ChannelCount] = {};
    bool m_rowActive[RowCount] = {};
    // Before the files, so it outlives them.
    std::unique_ptr<FileWriter> m_writer;
    ResultFile m_files[ChannelCount];
    bool m_failureTold[ChannelCount] = {};
    // Clients still connected whose lines are in a channel's file: the file
    // is not removed as stale under them.
    QSet<quint64> m_writers[ChannelCount];
    static constexpr quint64 NoWriter = ~quint64(0);
    quint64 m_lastWriter[ChannelCount] = { NoWriter, NoWriter, NoWriter, NoWriter, NoWriter, NoWriter };
    quint64 m_generation = 1;

    // connections and ticks
    int m_exitCountdown = -1;
    bool m_noLineSinceTick = true;
    bool m_activitySeen = false;
    QTimer *m_tickTimer = nullptr;
};
