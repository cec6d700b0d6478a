#pragma once

#include "resultchannel.h"

#include <QSet>
#include <QtGlobal>

class ResultFiles;
struct FramedRead;
struct RunSettings;

// The rules that span clients: the one result file kept open between lines,
// the removal of stale files at a connection's first line for them, the
// first rejected line, which connected clients have lines in which file
// (writer sets), the row activity and the tick's countdown, and the status
// record at every connection end. Plain state without a lock of its own:
// used by one thread at a time (the sequencer's strand for the entries, the
// splitter's thread for the tick), which the splitter's lock sees to. What
// the window is to show goes out through the Teller, on the applying
// thread, in the order it happened.
class Rules
{
public:
    enum class Told { ConnectedLook, ReadyLook, RowsReset, RowActive, LineRejected };
    class Teller
    {
    public:
        // channel: the row, for RowActive.
        virtual void tell(Told told, int channel) = 0;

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
    // One framed read of client: every completed line of it is in its file,
    // or with its file's writer, before the next entry.
    void apply(quint64 client, FramedRead &read);
    // A client's connection ended; last: no other client is connected.
    void close(quint64 client, bool last);
    // The tick: bars, and the one-shot countdown.
    Tick tick();

    int activityCount(int channel) const { return int(m_activityCount[channel]); }
    bool noLineRejected() const { return m_noLineRejected; }
    int exitCountdown() const { return m_exitCountdown; }
    // Status records that could not be written whole.
    qint64 lostStatusRecords() const { return m_statusRecordsLost; }

private:
    bool beginLine(int destination, bool tdpEnd);
    bool openForRead(int destination, bool reopen);
    void noteWriter(quint64 client, int channel);
    void removeStale(int channel);
    void closeAll();
    void writeStatusRecord();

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
    qint64 m_statusRecordsLost = 0;
    bool m_statusFailureTold = false; // until a record is written again

    // connections and ticks
    int m_exitCountdown = -1;
    bool m_noLineSinceTick = true;
    bool m_activitySeen = false;
};
