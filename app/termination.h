#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a signal delivered by the event
// loop, so the receiver can end its connections and files in order instead
// of dying between two writes. The handler only writes one byte into a pipe
// of its own; everything else runs in the loop. One watch per process.
class TerminationWatch : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatch(QObject *parent = nullptr);
    ~TerminationWatch() override;

    // False when the pipe or the handlers could not be set up; the signals
    // then keep their default effect.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // Emitted once per signal received, with its number.
    void terminationRequested(int signalNumber);

private:
    void pipeReadable();

    QSocketNotifier *m_notifier = nullptr;
};
