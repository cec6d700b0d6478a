/*
 * Carries signals into the event loop through a process-wide pipe: the handler writes the signal
 * number as one byte, and the notifier has pipeReadable emit it. A second watch stays inactive
 * while the first holds the pipe.
 */
#include "termination.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = { -1, -1 };
const int watchedSignals[] = { SIGTERM, SIGINT, SIGHUP };

extern "C" void noteSignal(int signalNumber)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request; the byte is not needed then.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}
}

TerminationWatch::TerminationWatch(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : watchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatch::pipeReadable);
}

TerminationWatch::~TerminationWatch()
{
    if (!m_notifier)
        return;
    // Default actions return before the pipe closes, or a late signal would write to a closed or
    // reused descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : watchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationWatch::pipeReadable()
{
    unsigned char bytes[16];
    // Bytes beyond 16 keep the pipe readable, so the notifier fires again; a failed read gives -1
    // and emits nothing.
    const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i)
        emit terminationRequested(int(bytes[i]));
}
