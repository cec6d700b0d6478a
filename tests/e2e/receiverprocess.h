#pragma once

// Runs the installed receiver as a process, headless, in a fresh working
// directory, and talks to it over TCP on 127.0.0.1.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

inline QString stageDir()
{
    return qEnvironmentVariable("DUZODI_STAGE");
}

// DUZODI_PROGRAM names another build of the receiver (the Windows one, the
// one without a window), and
// DUZODI_RUNNER the program that starts it (wine64); both are optional.
inline QString receiverBinary()
{
    const QString program = qEnvironmentVariable("DUZODI_PROGRAM");
    return program.isEmpty() ? stageDir() + QStringLiteral("/bin/duzodi") : program;
}

// True when the receiver under test is the program without a window
// (duzodi-headless), which never opens a display.
inline bool headlessReceiver()
{
    return receiverBinary().endsWith(QLatin1String("/duzodi-headless"));
}

// True when the receiver under test is the Windows build.
inline bool windowsReceiver()
{
    return receiverBinary().endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

inline void startReceiver(QProcess &process, const QStringList &arguments)
{
    const QString runner = qEnvironmentVariable("DUZODI_RUNNER");
    // Only on a Linux without a display does the receiver choose the
    // offscreen platform itself; the Windows build keeps Qt's windows
    // platform unless told (Wine hands no QT_ variable to its programs, so
    // it is told on the command line, which Qt takes before the receiver).
    const QStringList platform = windowsReceiver()
        ? QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen") }
        : QStringList();
    if (runner.isEmpty())
        process.start(receiverBinary(), platform + arguments);
    else
        process.start(runner, QStringList { receiverBinary() } + platform + arguments);
}

// The receiver's texts are in its local 8-bit encoding: UTF-8 here, the ANSI
// code page on Windows (Windows-1252 in the Western locales the tests use,
// which agrees with Latin-1 for every letter they check).
inline QString receiverText(const QByteArray &bytes)
{
    return windowsReceiver() ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}
inline QByteArray receiverBytes(const QString &text)
{
    return windowsReceiver() ? text.toLatin1() : text.toUtf8();
}

// A port nobody listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ReceiverProcess
{
public:
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    // The run's progress line and summaries are left out (--quiet), so
    // that standard error holds only what a test looks for; tests of the
    // summaries themselves turn this off.
    bool quiet = true;

    ReceiverProcess()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("ZIVOVIVI"), stageDir());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("LANGUAGE"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
    }
    ~ReceiverProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QByteArray file(const QString &name) const { return readAll(path(name)); }

    void setEnv(const QString &name, const QString &value)
    {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(name, value);
        process.setProcessEnvironment(env);
    }
    void unsetEnv(const QString &name)
    {
        QProcessEnvironment env = process.processEnvironment();
        env.remove(name);
        process.setProcessEnvironment(env);
    }

    // Starts with the given arguments; a "-p" with a free port goes first
    // unless usePort is false.
    void start(const QStringList &arguments, bool usePort = true)
    {
        for (int attempt = 1;; ++attempt) {
            QStringList args;
            if (quiet)
                args << QStringLiteral("--quiet");
            if (usePort) {
                port = freePort();
                args << QStringLiteral("-p") << QString::number(port);
            }
            args << arguments;
            startReceiver(process, args);
            process.waitForStarted(10000);
            if (!usePort || attempt == 5 || !lostPortRace())
                return;
            m_out.clear();
            m_err.clear();
        }
    }

    // The probed port was taken by someone else (a client's own port, say)
    // before the receiver bound it. Only headless runs tell, on standard
    // output, that they are ready; a run on a display is taken as started.
    bool lostPortRace()
    {
        if (process.processEnvironment().contains(QStringLiteral("DISPLAY")))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && process.state() != QProcess::NotRunning && out().isEmpty()) {
            if (m_outFile.isEmpty())
                process.waitForReadyRead(50);
            else
                process.waitForFinished(20);
        }
        if (process.state() != QProcess::NotRunning)
            return false;
        process.waitForFinished(1000);
        return out().isEmpty() && err().startsWith(QByteArray("Failed to bind to port ") + QByteArray::number(port));
    }

    // Waits until standard output holds count lines beginning with prefix.
    bool waitForLines(const QByteArray &prefix, int count, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            m_out += process.readAllStandardOutput();
            int n = 0;
            for (const QByteArray &line : m_out.split('\n'))
                n += line.startsWith(prefix) ? 1 : 0;
            if (n >= count)
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
        }
        return false;
    }
    bool waitReady(int count = 1) { return waitForLines("Ready on port", count); }

    // Standard output and error go to these files (in the test's directory)
    // from the next start on; out() and err() read them there.
    void redirectOutput(const QString &outFile, const QString &errFile)
    {
        m_outFile = outFile;
        m_errFile = errFile;
        process.setStandardOutputFile(outFile);
        process.setStandardErrorFile(errFile);
    }

    QByteArray out()
    {
        if (!m_outFile.isEmpty())
            return QFile::exists(m_outFile) ? readAll(m_outFile) : QByteArray();
        m_out += process.readAllStandardOutput();
        return m_out;
    }
    QByteArray err()
    {
        if (!m_errFile.isEmpty())
            return QFile::exists(m_errFile) ? readAll(m_errFile) : QByteArray();
        m_err += process.readAllStandardError();
        return m_err;
    }

    // Waits for the process to end; returns its exit status, -1 when it runs on.
    int waitExit(int timeoutMs = 20000)
    {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
            return -1;
        out();
        err();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

private:
    QByteArray m_out;
    QByteArray m_err;
    QString m_outFile;
    QString m_errFile;
};

// A target: connects, sends, closes in order.
class TraceClient
{
public:
    QTcpSocket socket;

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }
    bool send(const QByteArray &bytes)
    {
        socket.write(bytes);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(10000))
                return false;
        return true;
    }
    void close()
    {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(10000);
    }
    // Ends the connection with a reset instead of an orderly close.
    void reset()
    {
        // Linger on with a zero timeout makes the close send a reset.
        const struct linger hard = { 1, 0 };
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket.abort();
    }
};

// Sends one whole connection's worth of bytes and closes.
inline bool sendConnection(quint16 port, const QByteArray &bytes)
{
    TraceClient client;
    if (!client.connectTo(port) || !client.send(bytes))
        return false;
    client.close();
    return true;
}
