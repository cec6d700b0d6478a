#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QString>

class TraceSession;

// The receiver run as its command line asks for it, with or without a
// window: it reads the options, starts the session, and says the status
// line's texts (announceStatus, and the signal statusText for a window).
// Every failure ends the process with its message (report.h). The headless
// program is this run alone; the window shows the same run.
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
    void finish();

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
    void setStatus(const QString &text);
    void writePortFile();
    QString bindFailureReason() const;

    TraceSession *m_session = nullptr;
    QString m_readyText;
};
