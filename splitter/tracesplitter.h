#pragma once

#include "clientframer.h"
#include "resultchannel.h"
#include "resultfile.h"
#include "runsettings.h"

#include <QByteArray>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class Backlog;
class QTimer;

// Frames the trace stream, routes every completed line into its result file,
// counts, follows the connections and writes the status record. It owns no
// widget: what the window shows is told through the signals.
//
// Each client's stream is framed on its own (ClientFramer), so clients
// sending at once never mix their lines; the caller names the client of
// every call. The rules that span clients (the file kept open, stale
// removal at a connection's first line, the first rejected line, which
// clients have lines in which file, the counts, the status record) are
// applied once per read and file, under one lock, so different clients'
// reads may be framed on different threads at once: newConnect, traceBlock
// and endConnect of different clients may be called from any threads, those
// of one client in its order. The tick and the signals belong to the
// splitter's own thread; signals emitted elsewhere reach it queued.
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

    // The lines of the channel written so far (waits for the writers).
    qint64 blockCount(int channel);
    // Waits until every line handed to the writers is in its file.
    void waitForWrites();
    // Lines routed to the channel's file that it did not take (it could not
    // be opened or written, or a long line's spool failed); waits for the
    // writers.
    qint64 lostLines(int channel);
    // Status records that could not be written whole.
    qint64 lostStatusRecords() const;
    int activityCount(int channel) const;
    bool noLineRejected() const;
    int exitCountdown() const;
    QTimer *tickTimer() const { return m_tickTimer; }
    int connectedClients() const;
    // True while the client's unfinished line is kept in a spool.
    bool isSpooling(quint64 client) const;

    // The lines handed to the writers count in backlog until written. Set
    // before the first client comes.
    void setBacklog(Backlog *backlog);

    qsizetype lineHoldLimit() const;
    // For the clients that connect from now on.
    void setLineHoldLimit(qsizetype bytes);

    // The pieces of newConnect and traceBlock, for clients framed on their
    // own threads (ClientFeed) and applied in order by the Sequencer:
    // addClient makes the client's framer, which the splitter keeps until
    // the client's endConnect; applyConnect and applyFramed apply a connect
    // and a framed read to the rules, one at a time.
    ClientFramer *addClient(quint64 client);
    void applyConnect(quint64 client);
    void applyFramed(quint64 client, FramedRead &read);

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
    ClientFramer *framerOf(quint64 client);
    void apply(quint64 client, FramedRead &read);
    bool beginLine(int destination, bool tdpEnd);
    bool openForRead(int destination, bool reopen);
    void noteWriter(quint64 client, int channel);
    void write(int destination, FramedRead::Batch &batch, bool dropFirst);
    void removeStale(int channel);
    void flushAll();
    void closeAll();
    void collect(int channel, qint64 lines);
    void writeStatusRecord();
    enum class Told { ConnectedLook, ReadyLook, RowsReset, RowActive, LineRejected };
    void tell(Told told, int channel = 0);
    Q_INVOKABLE void deliverTold();
    void ensureTicking();
    void stopTicking();

    RunSettings m_settings;
    // Small, so that thousands of clients each inside a line stay within a
    // few dozen MiB; a line longer than this whole in one read is written
    // from the read, and only lines cut by the end of a read are spooled.
    qsizetype m_lineHoldLimit = 8 * 1024;

    // Everything below is the splitter's state across clients, behind it.
    mutable std::recursive_mutex m_mutex;
    // Per connected client, behind a lock of its own (taken after m_mutex
    // where both are), so that framing never waits for the rules.
    mutable std::mutex m_clientsMutex;
    std::unordered_map<quint64, std::unique_ptr<ClientFramer>> m_clients;
    int m_lastLineChannel = NoChannel;
    bool m_fileOpen = false; // the one result file kept open between lines
    int m_openFileChannel = RIO;
    bool m_removeRioPending = false;
    bool m_removeTdfPending = false;
    bool m_noLineRejected = true;
    qint64 m_activityCount[RowCount] = {};
    qint64 m_blockCount[ChannelCount] = {};
    // Every line routed to each file, taken or not: what blockCount lacks
    // of it was lost.
    qint64 m_linesRouted[ChannelCount] = {};
    qint64 m_statusRecordsLost = 0;
    bool m_rowActive[RowCount] = {};
    // Before the files, so they outlive them: one writer thread per file.
    std::unique_ptr<FileWriter> m_fileWriters[ChannelCount];
    ResultFile m_files[ChannelCount];
    bool m_failureTold[ChannelCount] = {};
    bool m_statusFailureTold = false; // until a record is written again
    // Clients still connected whose lines are in a channel's file: the file
    // is not removed as stale under them.
    QSet<quint64> m_writers[ChannelCount];
    static constexpr quint64 NoWriter = ~quint64(0);
    quint64 m_lastWriter[ChannelCount] = { NoWriter, NoWriter, NoWriter, NoWriter, NoWriter, NoWriter };
    quint64 m_generation = 1;
    // The framed read traceBlock frames into, used again and again.
    FramedRead m_read;

    // Told by the rules, not yet by the signals.
    struct ToldEntry
    {
        Told told;
        int channel;
    };
    std::mutex m_toldMutex;
    std::vector<ToldEntry> m_told;

    // connections and ticks
    int m_exitCountdown = -1;
    bool m_noLineSinceTick = true;
    bool m_activitySeen = false;
    QTimer *m_tickTimer = nullptr;
};
