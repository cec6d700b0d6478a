#pragma once

#include "resultchannel.h"
#include "resultfile.h"
#include "runsettings.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>

class QTimer;

// Frames the trace stream, routes every completed line into its result file,
// counts, follows the connections and writes the status record. It owns no
// widget: what the window shows is told through the signals.
//
// Each client's stream is framed on its own, so clients sending at once
// never mix their lines: the sender of newConnect, traceBlock and endConnect
// (the trace server) names the client in its "client" property. A caller
// without that property is taken as one client.
class TraceSplitter : public QObject
{
    Q_OBJECT
public:
    explicit TraceSplitter(const RunSettings &settings, QObject *parent = nullptr);
    ~TraceSplitter() override;

    int blockCount(int channel) const { return m_blockCount[channel]; }
    int activityCount(int channel) const { return m_activityCount[channel]; }
    bool noLineRejected() const { return m_noLineRejected; }
    int exitCountdown() const { return m_exitCountdown; }
    QTimer *tickTimer() const { return m_tickTimer; }

public slots:
    void newConnect();
    void endConnect();
    void tickReceived();
    void traceBlock(const char *data, int count);

signals:
    // A client connected: "Connected", light on, indicator empty.
    void connectedLook();
    // A client went: ready text, light off.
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
    void splitLine(const char *line, qsizetype length);
    void appendLine(const char *text, qsizetype length, int channel);
    void removeStale(int channel);
    void flushAll();
    void closeAll();
    void collect(int channel, int lines);
    void writeStatusRecord();
    quint64 senderClient() const;

    RunSettings m_settings;

    // framing
    struct Framing
    {
        bool inBlock = false;
        QByteArray currentLine;
    };
    QHash<quint64, Framing> m_framing; // per connected client
    quint64 m_client = 0; // the client whose bytes are being split

    // routing and writing
    int m_lastLineChannel = NoChannel;
    bool m_fileOpen = false; // the one result file kept open between lines
    int m_openFileChannel = RIO;
    bool m_removeRioPending = false;
    bool m_removeTdfPending = false;
    bool m_noLineRejected = true;
    int m_activityCount[RowCount] = {};
    int m_blockCount[ChannelCount] = {};
    bool m_rowActive[RowCount] = {};
    ResultFile m_files[ChannelCount];
    bool m_failureTold[ChannelCount] = {};
    // Clients still connected whose lines are in a channel's file: the file
    // is not removed as stale under them.
    QSet<quint64> m_writers[ChannelCount];
    quint64 m_lastWriter[ChannelCount] = {};
    quint64 m_generation = 1;

    // connections and ticks
    int m_exitCountdown = -1;
    bool m_noLineSinceTick = true;
    bool m_activitySeen = false;
    QTimer *m_tickTimer = nullptr;
};
