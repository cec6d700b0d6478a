#pragma once

#include "resultchannel.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;
class TraceSession;

// The receiver run as its command line asks for it, with or without a
// window: it reads the options, starts the session, and says the status
// line's texts (announceStatus, and the signal statusText for a window).
// Every failure ends the process with its message (report.h). The headless
// program is this run alone; the window shows the same run.
//
// Where nobody sees the status line (no window on a display), each run of
// connections (from the first client until the last has gone) ends with one
// summary line on standard error, and while it lasts a standard error that
// is a terminal shows a live status line, refreshed once a second; --quiet
// silences both. A service manager that asked for notifications hears when
// the receiver is ready, and a status line of its own.
class ReceiverRun : public QObject
{
    Q_OBJECT
public:
    explicit ReceiverRun(QObject *parent = nullptr);

    // Reads the words of the command line (the first is the program path)
    // and starts the session. The usage, the version, an option error and a
    // port that cannot be bound end the process with their message and exit
    // status, before anything else is set up.
    void start(const QByteArrayList &arguments);
    // From now on the status line follows the session, starting with the
    // ready text, and the end of the one-shot countdown ends the process
    // with status 0.
    void begin();
    // Ends every open connection as if its client had closed it (lines
    // written, status records appended), then the process with status 0.
    // With the number of the signal that asked for it, that is said on
    // standard error with the lines written, unless --quiet.
    void finish(int signalNumber = 0);

    // The exit status of a run that ends with status: a run that would end
    // with 0 but lost lines or status records ends with IncompleteTrace
    // instead, after one line on standard error that says what was lost.
    int endStatus(int status);
    static constexpr int IncompleteTrace = 3;

    // Null until start().
    TraceSession *session() const { return m_session; }
    // The status line's text while no client is connected.
    const QString &readyText() const { return m_readyText; }

signals:
    // The status line's text changed ("Connected", the ready text).
    void statusText(const QString &text);

private:
    // What the files took and lost (withLost) and what came in, since the
    // start.
    struct Counts
    {
        qint64 written[ChannelCount] = {};
        qint64 lost[ChannelCount] = {};
        qint64 bytes = 0;
    };

    void setStatus(const QString &text);
    void writePortFile();
    QString bindFailureReason() const;
    [[noreturn]] void fail(const QString &text);
    Counts counts(bool withLost = true) const;
    // The files with lines written since base, each with its lines.
    QStringList filesWritten(const Counts &now, const Counts &base) const;
    void runStarted();
    void runEnded();
    void refresh();
    void showLiveLine(const QString &text);
    void clearLiveLine();
    void notifyStatus(const Counts &now);

    TraceSession *m_session = nullptr;
    QString m_readyText;
    bool m_quiet = false;
    // Where nobody sees the status line: summaries, and a live line on a
    // terminal of this many columns (0: standard error is no terminal).
    bool m_reporting = false;
    int m_columns = 0;
    bool m_notifying = false;
    bool m_finishing = false;
    bool m_inRun = false;
    QTimer *m_refreshTimer = nullptr;
    QElapsedTimer m_runClock;
    QElapsedTimer m_rateClock;
    Counts m_runBase;
    qint64 m_rateBytes = 0;
    qsizetype m_liveLength = 0;
};
