#pragma once

#include "resultchannel.h"

#include <QSet>
#include <QtGlobal>

#include <atomic>
#include <functional>

class ResultFiles;
struct FramedRead;
struct RunSettings;

// The rules that span clients: the one result file kept open between lines,
// the removal of stale files at a connection's first line for them, the
// first rejected line, which connected clients have lines in which file
// (writer sets), the row activity and the tick's countdown, and the status
// record at every connection end. Plain state without a lock of its own:
// used on the rules' strand alone (TraceSplitter), entries and ticks alike.
// It never waits for a file: what is to happen to the files is queued to
// them (ResultFiles). What the window is to show goes out through the
// Teller, on the applying thread, in the order it happened; the few things
// asked from other threads are published as atomics.
class Rules
{
public:
    enum class Told { ConnectedLook, ReadyLook, RowsReset, RowActive, LineRejected };
    class Teller
    {
    public:
        // channel: the row, for RowActive. connects: the connections applied
        // when it was decided. The ready look and the rows' rest are told
        // once the last client's lines and record are written, from the
        // thread that wrote them: one decided before a later connect is
        // out of date when it comes.
        virtual void tell(Told told, int channel, quint64 connects) = 0;

    protected:
        ~Teller() = default;
    };

    // What a working tick shows.
    struct Tick
    {
        bool working = false; // false: nothing moves, nothing is shown
        int level[RowCount] = {}; // each bar's level, 0 to BarSteps
        bool finished = false; // one-shot mode: the countdown ran out
    };
    static constexpr int BarSteps = 32;

    Rules(const RunSettings &settings, ResultFiles &files, Teller &teller);
    Rules(const Rules &) = delete;
    Rules &operator=(const Rules &) = delete;

    // A client connected.
    void connect(quint64 client);
    // One framed read of client: every completed line of it is queued to
    // its file before the next entry.
    void apply(quint64 client, FramedRead &read);
    // A client's connection ended. applied runs (on any thread) once its
    // lines are in their files and its record is written.
    void close(quint64 client, std::function<void()> applied);
    // The lines applied since the last flush go to their files, one job for
    // each file: after each turn of entries.
    void flush();
    // The tick: bars, and the one-shot countdown.
    Tick tick();

    // Published for any thread.
    bool noLineRejected() const { return m_noLineRejectedSeen.load(std::memory_order_relaxed); }
    int exitCountdown() const { return m_exitCountdownSeen.load(std::memory_order_relaxed); }
    int connected() const { return m_connectedSeen.load(std::memory_order_relaxed); }

    // On the rules' strand.
    int activityCount(int channel) const { return int(m_activityCount[channel]); }

private:
    bool beginLine(int destination, bool tdpEnd);
    bool reopenFor(int destination, bool reopen) const;
    void noteWriter(quint64 client, int channel);
    void removeStale(int channel);
    static QByteArray statusRecord(const RunSettings &settings, const qint64 (&written)[ChannelCount]);
    void publish();

    const RunSettings &m_settings;
    ResultFiles &m_files;
    Teller &m_teller;

    int m_lastLineChannel = NoChannel;
    bool m_fileOpen = false; // the one result file kept open between lines
    int m_openFileChannel = RIO;
    bool m_removeRioPending = false;
    bool m_removeTdfPending = false;
    bool m_noLineRejected = true;
    qint64 m_activityCount[RowCount] = {};
    bool m_rowActive[RowCount] = {};
    // Clients still connected whose lines are in a channel's file: the file
    // is not removed as stale under them.
    QSet<quint64> m_writers[ChannelCount];
    static constexpr quint64 NoWriter = ~quint64(0);
    quint64 m_lastWriter[ChannelCount] = { NoWriter, NoWriter, NoWriter, NoWriter, NoWriter, NoWriter };
    int m_connected = 0;
    quint64 m_connects = 0; // connections applied so far

    // connections and ticks
    int m_exitCountdown = -1;
    bool m_noLineSinceTick = true;
    bool m_activitySeen = false;

    std::atomic<bool> m_noLineRejectedSeen { true };
    std::atomic<int> m_exitCountdownSeen { -1 };
    std::atomic<int> m_connectedSeen { 0 };
};
