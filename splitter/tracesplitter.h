#pragma once

#include "clientframer.h"
#include "resultchannel.h"
#include "resultfiles.h"
#include "rules.h"
#include "runsettings.h"

#include <QObject>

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
// The splitter is the front of three parts: each client's stream is framed
// on its own (ClientFramer), so clients sending at once never mix their
// lines; the rules that span clients (Rules) are applied once per read and
// file, one entry at a time; the result files and their writers
// (ResultFiles) take the lines. The caller names the client of every call.
// The entries come from the Sequencer's strand (applyConnect, applyFramed,
// endConnect), or from whoever drives the splitter directly; the tick and
// the questions (counts, the rejected line) come from the splitter's own
// thread. One lock of the front's orders the two sides, held for one entry,
// one tick or one question; the rules themselves are plain state. The
// framers are made as clients come (addClient, from any thread) and dropped
// by their close, behind a lock of their own. The tick and the signals
// belong to the splitter's own thread; what the rules tell from another
// thread reaches it queued, and what they tell on it is told once the lock
// is let go.
//
// Nothing of a line reaches a result file before the line is complete, and
// no client waits for another. Memory stays flat whatever a client sends:
// an unfinished line is kept in memory only up to lineHoldLimit() bytes;
// past that, at the end of the read, it moves to a private spool of its
// client's (LineSpool), which takes at most one write per read. When its
// line feed arrives it is routed as any line completing then, and copied
// into its file in one step; when its connection ends first, it is dropped
// with one message and leaves nothing behind.
class TraceSplitter : public QObject, private Rules::Teller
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
    template <typename F>
    decltype(auto) onRules(F &&f) const;
    template <typename F>
    void applyHere(F &&f);
    void tell(Rules::Told told, int channel) override;
    Q_INVOKABLE void deliverTold();
    void ensureTicking();
    void stopTicking();

    RunSettings m_settings;
    // Small, so that thousands of clients each inside a line stay within a
    // few dozen MiB; a line longer than this whole in one read is written
    // from the read, and only lines cut by the end of a read are spooled.
    qsizetype m_lineHoldLimit = 8 * 1024;

    // Per connected client, behind a lock of its own, so that framing never
    // waits for the rules.
    mutable std::mutex m_clientsMutex;
    std::unordered_map<quint64, std::unique_ptr<ClientFramer>> m_clients;

    // The entries, the tick and the questions take it, each whole; it is
    // taken before m_clientsMutex where both are.
    mutable std::mutex m_rulesMutex;
    ResultFiles m_files;
    Rules m_rules { m_settings, m_files, *this };
    // The framed read traceBlock frames into, used again and again.
    FramedRead m_read;

    // Told by the rules, not yet by the signals.
    struct ToldEntry
    {
        Rules::Told told;
        int channel;
    };
    std::mutex m_toldMutex;
    std::vector<ToldEntry> m_told;

    QTimer *m_tickTimer = nullptr;
};
