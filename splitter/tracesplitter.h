#pragma once

#include "linespool.h"
#include "resultchannel.h"
#include "resultfile.h"
#include "runsettings.h"

#include <QByteArray>
#include <QObject>
#include <QSet>

#include <memory>
#include <unordered_map>

class QTimer;

// Frames the trace stream, routes every completed line into its result file,
// counts, follows the connections and writes the status record. It owns no
// widget: what the window shows is told through the signals.
//
// Each client's stream is framed on its own, so clients sending at once
// never mix their lines; the caller names the client of every call.
//
// Nothing of a line reaches a result file before the line is complete, and
// no client waits for another. Memory stays flat whatever a client sends:
// an unfinished line is kept in memory only up to lineHoldLimit() bytes;
// past that, at the end of the read, it moves to a private spool of its
// client's (LineSpool), which takes at most one write per read. When its
// line feed arrives it is routed as any line completing then, and copied
// into its file in one step; when its connection ends first, it is dropped
// with one message and leaves nothing behind.
class TraceSplitter : public QObject
{
    Q_OBJECT
public:
    explicit TraceSplitter(const RunSettings &settings, QObject *parent = nullptr);
    ~TraceSplitter() override;

    // The lines of the channel written so far (waits for the writer).
    qint64 blockCount(int channel)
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
    // True while the client's unfinished line is kept in a spool.
    bool isSpooling(quint64 client) const;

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

private:
    struct Client
    {
        bool inBlock = false;
        // The unfinished line's bytes not in its spool: the whole line while
        // it is short, and what came of it in this read once it is spooled.
        QByteArray currentLine;
        // An unfinished line longer than the hold limit, with what its first
        // bytes told.
        std::unique_ptr<LineSpool> spool;
        int spoolChannel = NoChannel;
        int spoolDestination = NoChannel;
        bool spoolStamped = false; // a dated TPF line: the stamp goes before the line feed
        // A line that could not be kept: dropped up to its line feed.
        bool dropping = false;
        int droppingChannel = NoChannel;
        // A long date line: only its first two bytes matter, the rest is dropped.
        bool swallowing = false;
    };

    void frame(quint64 client, Client &cl, const char *p, const char *end);
    int destination(const char *line, qsizetype length) const;
    void splitLine(quint64 client, const char *line, qsizetype length);
    bool beginLine(int destination, bool tdpEnd);
    void lineEffects(int channel);
    bool appendLine(quint64 client, const char *text, qsizetype length, int channel);
    const char *routeRun(Client &cl, const char *p, const char *end);
    bool openLogically(int channel);
    void noteWriter(quint64 client, int channel);
    void keepUnfinished(Client &cl);
    void finishSpooled(quint64 client, Client &cl, const char *last, qsizetype length);
    void dropSpooled(Client &cl, const char *why, int error);
    void removeStale(int channel);
    void flushAll();
    void closeAll();
    void collect(int channel, qint64 lines);
    void writeStatusRecord();

    RunSettings m_settings;
    // Small, so that thousands of clients each inside a line stay within a
    // few dozen MiB; a line longer than this whole in one read is written
    // from the read, and only lines cut by the end of a read are spooled.
    qsizetype m_lineHoldLimit = 8 * 1024;

    std::unordered_map<quint64, Client> m_clients; // per connected client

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
    qint64 m_blockCount[ChannelCount] = {};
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
