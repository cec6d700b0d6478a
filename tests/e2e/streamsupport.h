#pragma once

// Helpers for runs of the receiver whose standard output is not read
// through QProcess.

#include "receiverprocess.h"

#include <fcntl.h>
#include <unistd.h>

// Waits until the receiver accepts connections on port (for runs whose
// standard output is not ours to read).
inline bool waitListening(QProcess &process, quint16 port)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            return true;
        }
        QTest::qWait(50);
    }
    return false;
}

// Waits until the file holds want (polling; the receiver writes at its pace).
inline bool waitForContent(const QString &path, const QByteArray &want, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (readAll(path) == want)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// One pipe whose write end becomes the receiver's standard output (or, with
// attach's stream 2, its standard error).
struct OutputPipe
{
    int fds[2] = { -1, -1 };
    OutputPipe() { (void)!::pipe2(fds, O_CLOEXEC); }
    ~OutputPipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    // Makes the child's standard output (stream 1) or error (stream 2) the
    // write end (the parent keeps its own copy closed after the start).
    void attach(QProcess &process, int stream = 1)
    {
        if (stream == 2)
            process.setStandardErrorFile(QProcess::nullDevice());
        else
            process.setStandardOutputFile(QProcess::nullDevice());
        const int writeEnd = fds[1];
        process.setChildProcessModifier([writeEnd, stream] { ::dup2(writeEnd, stream); });
    }
    // What the read end holds now, without waiting.
    QByteArray readAvailable()
    {
        QByteArray bytes;
        char buffer[65536];
        const int flags = ::fcntl(fds[0], F_GETFL);
        ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        ::fcntl(fds[0], F_SETFL, flags);
        return bytes;
    }
};
