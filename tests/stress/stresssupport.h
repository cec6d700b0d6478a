#pragma once

// What the load and fault tests share: the installed receiver with its
// standard streams in files, figures of a process read from /proc, plain
// POSIX client sockets on 127.0.0.1, self-checking numbered lines and a
// poll loop that drives many clients from one thread.

#include "../e2e/receiverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stress {

// ---------------------------------------------------------------- waiting

// True when standard error holds nothing but the receiver's notices of
// bytes outside any block (the noise TraceStream puts between blocks), at
// most one per connection (maxNotices); else false, with the first line
// that is none of them, or the count, in why.
inline bool noiseNoticesOnly(const QByteArray &err, int maxNotices, QString *why)
{
    static const QRegularExpression notice(QStringLiteral(
        "^duzodi: a client sent \\d+ bytes? outside any block, which (was|were) ignored; blocks begin and end with "
        "the delimiter, ASCII \\^ \\(94\\)$"));
    int notices = 0;
    for (const QByteArray &line : err.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!notice.match(QString::fromUtf8(line)).hasMatch()) {
            *why = QString::fromUtf8(line);
            return false;
        }
        ++notices;
    }
    if (notices > maxNotices) {
        *why = QStringLiteral("%1 notices for at most %2 connections").arg(notices).arg(maxNotices);
        return false;
    }
    return true;
}

// Polls cond every few milliseconds until it holds or timeoutMs ran out.
inline bool waitUntil(const std::function<bool()> &cond, int timeoutMs, int stepMs = 20)
{
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (cond())
            return true;
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(stepMs);
    }
}

// ---------------------------------------------------------------- /proc

inline QByteArray procFile(qint64 pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Calls each with the number and the target of every descriptor the
// process has open ("?" when the link cannot be read); false when the
// process's descriptors cannot be listed.
inline bool forEachDescriptor(qint64 pid, const std::function<void(const char *, const QByteArray &)> &each)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return false;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char target[256];
        const QByteArray link = path + '/' + e->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        each(e->d_name, n > 0 ? QByteArray(target, int(n)) : QByteArray("?"));
    }
    ::closedir(dir);
    return true;
}

// The descriptors the process has open now.
inline int openDescriptors(qint64 pid)
{
    int n = 0;
    return forEachDescriptor(pid, [&n](const char *, const QByteArray &) { ++n; }) ? n : -1;
}

// What the process's descriptors lead to, one per line, for messages.
inline QByteArray descriptorTargets(qint64 pid)
{
    QByteArray out;
    forEachDescriptor(pid, [&out](const char *name, const QByteArray &target) {
        out += QByteArray(name) + " -> " + target + '\n';
    });
    return out;
}

// A "VmRSS"/"VmHWM"-style line of /proc/PID/status, in KiB; -1 when absent.
inline qint64 statusKiB(qint64 pid, const char *key)
{
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray &line : procFile(pid, "status").split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
inline qint64 rssKiB(qint64 pid) { return statusKiB(pid, "VmRSS"); }
inline qint64 peakRssKiB(qint64 pid) { return statusKiB(pid, "VmHWM"); }

// User plus system time of the process, in clock ticks.
inline qint64 cpuTicks(qint64 pid)
{
    const QByteArray stat = procFile(pid, "stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // After the command in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// The share of one core the process used over a wall interval, in percent.
inline double cpuPercent(qint64 pid, int intervalMs)
{
    const qint64 before = cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(intervalMs);
    const qint64 after = cpuTicks(pid);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return 100.0 * double(after - before) / double(::sysconf(_SC_CLK_TCK)) / seconds;
}

// The inodes of the sockets the process has open.
inline QSet<quint64> socketInodes(qint64 pid)
{
    QSet<quint64> inodes;
    forEachDescriptor(pid, [&inodes](const char *, const QByteArray &t) {
        if (t.startsWith("socket:["))
            inodes.insert(t.mid(8, t.size() - 9).toULongLong());
    });
    return inodes;
}

// Calls row with the columns of every line of the kernel's TCP tables
// (IPv4 and IPv6) that belongs to a socket of the process.
inline void forEachTcpSocket(qint64 pid, const std::function<void(const QList<QByteArray> &)> &row)
{
    const QSet<quint64> mine = socketInodes(pid);
    for (const char *table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile f { QString::fromLatin1(table) };
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> cols = lines[i].simplified().split(' ');
            if (cols.size() > 9 && mine.contains(cols[9].toULongLong()))
                row(cols);
        }
    }
}

// TCP sockets of the process in the given state ("08" is CLOSE_WAIT).
inline int tcpSocketsInState(qint64 pid, const QByteArray &state = "08")
{
    int n = 0;
    forEachTcpSocket(pid, [&](const QList<QByteArray> &cols) { n += cols[3] == state ? 1 : 0; });
    return n;
}

// True when the process has read every byte that reached its TCP sockets.
inline bool receiverDrained(qint64 pid)
{
    bool drained = true;
    forEachTcpSocket(pid, [&](const QList<QByteArray> &cols) {
        drained = drained && cols[4].split(':').value(1).toULongLong(nullptr, 16) == 0;
    });
    return drained;
}

// ---------------------------------------------------------------- the receiver

// The installed receiver with its standard output and error in files, so
// that thousands of status lines never fill a pipe nobody reads.
class StressReceiver : public ReceiverProcess
{
public:
    void startLogged(const QStringList &arguments, bool usePort = true)
    {
        redirectOutput(path(QStringLiteral("stdout.txt")), path(QStringLiteral("stderr.txt")));
        start(arguments, usePort);
    }
    qint64 pid() const { return process.processId(); }
    QByteArray stdoutText() const { return file(QStringLiteral("stdout.txt")); }
    QByteArray stderrText() const { return file(QStringLiteral("stderr.txt")); }
    bool running() const { return process.state() == QProcess::Running; }

    // Waits until standard output holds text count times.
    bool waitOut(const QByteArray &text, int count, int timeoutMs = 20000)
    {
        return waitUntil([&] { return !running() || stdoutText().count(text) >= count; }, timeoutMs)
            && stdoutText().count(text) >= count;
    }
    bool waitListening() { return waitOut("Ready on port", 1); }
};

// The status records in a status file: one "... RIO file" line each.
inline int statusRecords(const QByteArray &status)
{
    return int(status.count("blocks have been written into the RIO file\n"));
}

// The last count of a channel's line ("TIO") in a status file, -1 if none.
inline qint64 lastStatusCount(const QByteArray &status, const char *tag)
{
    const QByteArray tail = QByteArray(" blocks have been written into the ") + tag + " file\n";
    const int end = status.lastIndexOf(tail);
    if (end < 0)
        return -1;
    const int start = status.lastIndexOf('#', end);
    return status.mid(start + 1, end - start - 1).toLongLong();
}

// ---------------------------------------------------------------- sockets

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP socket towards 127.0.0.1:port; a non-blocking one may still be
// connecting. -1 when the connection failed at once.
inline int openClient(quint16 port, bool blocking = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void setBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Sends all bytes on a blocking socket.
inline bool sendAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
inline bool sendAll(int fd, const QByteArray &bytes) { return sendAll(fd, bytes.constData(), bytes.size()); }

// Waits until the peer's kernel acknowledged every byte sent.
inline bool waitAcked(int fd, int timeoutMs)
{
    return waitUntil([fd] {
        int unacked = 0;
        return ::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked == 0;
    }, timeoutMs, 1);
}

// Orderly close: our side says it is done, then waits for the receiver to
// close its side.
inline bool closeInOrder(int fd, int timeoutMs = 20000)
{
    setBlocking(fd, false);
    ::shutdown(fd, SHUT_WR);
    QElapsedTimer clock;
    clock.start();
    char sink[256];
    bool closed = false;
    while (!closed && clock.elapsed() < timeoutMs) {
        pollfd p = { fd, POLLIN, 0 };
        ::poll(&p, 1, 50);
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
    ::close(fd);
    return closed;
}

// Ends the connection with a reset.
inline void resetClose(int fd)
{
    const linger hard = { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// ---------------------------------------------------------------- numbered lines

inline quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// How a client's lines begin, which chooses their result file.
using CodeOf = const char *(*)(int client);

// Codes of the coverage file but "DT", whose lines are rewritten: lines of
// this file are kept over connections, so every client can share it.
inline const char *coverageCode(int client)
{
    static const char *const codes[] = { "CO", "DC", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };
    return codes[client % 9];
}

// Clients spread over the four files lines reach: testing results (a
// letter, then the client's digits), coverage, tracing, and lines to split.
inline const char *spreadCode(int client)
{
    static const char *const rio[] = { "A", "B", "C", "K", "x" };
    static const char *const tdf[] = { "AC", "DB", "MS", "ST", "US" };
    switch (client % 4) {
    case 0: return rio[(client / 4) % 5];
    case 1: return coverageCode(client / 4);
    case 2: return tdf[(client / 4) % 5];
    default: return "SF";
    }
}

// "CO017:42:11:<11 payload bytes>\n": the client's field, the sequence
// number, the payload length and a payload that follows from the first two,
// so every line checks itself. The payload holds every byte value but the
// line feed and the delimiter.
inline QByteArray numberedLine(int client, int seq, CodeOf codeOf = coverageCode, int maxPayload = 96)
{
    QByteArray line(codeOf(client));
    line += QByteArray::number(client).rightJustified(3, '0') + ':' + QByteArray::number(seq) + ':';
    quint64 h = mix(quint64(client) << 32 | quint32(seq));
    const int length = int(h % quint64(maxPayload + 1));
    line += QByteArray::number(length) + ':';
    for (int i = 0; i < length; ++i) {
        h = mix(h);
        char b = char(h % 254);
        if (b == '\n')
            b = char(254);
        else if (b == '^')
            b = char(255);
        line += b;
    }
    line += '\n';
    return line;
}

// Reads a numbered line's client and sequence; false when it is not one.
inline bool parseNumbered(const char *p, qsizetype n, int *client, int *seq)
{
    const QByteArray head = QByteArray::fromRawData(p, qMin<qsizetype>(n, 40));
    const int c1 = head.indexOf(':');
    const int c2 = c1 < 0 ? -1 : head.indexOf(':', c1 + 1);
    if (c1 < 3 || c2 < 0)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    *client = head.mid(c1 - 3, 3).toInt(&ok1);
    *seq = head.mid(c1 + 1, c2 - c1 - 1).toInt(&ok2);
    return ok1 && ok2;
}

// The result of checking a file of numbered lines of several clients.
struct NumberedCheck
{
    std::vector<int> next; // the next sequence number expected per client
    qint64 lines = 0;
    QString error; // empty when every line is right
};

// Each line must be a whole numbered line, byte-exact, and each client's
// lines must come in order without a gap or a repeat.
inline NumberedCheck checkNumbered(const QByteArray &content, int clients, CodeOf codeOf = coverageCode,
                                   int maxPayload = 96)
{
    NumberedCheck r;
    r.next.assign(size_t(clients), 0);
    qsizetype pos = 0;
    while (pos < content.size() && r.error.isEmpty()) {
        qsizetype end = content.indexOf('\n', pos);
        if (end < 0) {
            r.error = QStringLiteral("the file ends without a line feed at byte %1").arg(pos);
            break;
        }
        ++end;
        int client = -1;
        int seq = -1;
        if (!parseNumbered(content.constData() + pos, end - pos, &client, &seq) || client < 0
            || client >= clients) {
            r.error = QStringLiteral("line %1 is not a numbered line: %2")
                          .arg(r.lines)
                          .arg(QString::fromLatin1(content.mid(pos, qMin<qsizetype>(end - pos, 60)).toHex(' ')));
        } else if (seq != r.next[size_t(client)]) {
            r.error = QStringLiteral("client %1 line %2 came where %3 was due")
                          .arg(client)
                          .arg(seq)
                          .arg(r.next[size_t(client)]);
        } else if (QByteArray::fromRawData(content.constData() + pos, end - pos)
                   != numberedLine(client, seq, codeOf, maxPayload)) {
            r.error = QStringLiteral("client %1 line %2 differs from what was sent").arg(client).arg(seq);
        } else {
            ++r.next[size_t(client)];
            ++r.lines;
        }
        pos = end;
    }
    return r;
}

// ---------------------------------------------------------------- streams

// One client's bytes: its numbered lines, cut into blocks of random sizes,
// with bytes outside the blocks (dropped by the receiver) between them.
class TraceStream
{
public:
    TraceStream(int client, int lines, quint64 seed, CodeOf codeOf = coverageCode, int maxBlock = 16384)
        : m_client(client), m_lines(lines), m_codeOf(codeOf), m_maxBlock(maxBlock), m_random(seed)
    {
    }
    bool atEnd() const { return m_done; }
    int linesMade() const { return m_seq; }

    // Appends about n more bytes to out (fewer at the end).
    void produce(QByteArray &out, qsizetype n)
    {
        const qsizetype target = out.size() + n;
        while (!m_done && out.size() < target) {
            if (!m_inBlock) {
                const int noise = int(m_random() % 9);
                for (int i = 0; i < noise; ++i) {
                    char b = char(m_random() % 256);
                    out += b == '^' ? '~' : b;
                }
                out += '^';
                m_inBlock = true;
                m_blockLeft = 1 + qsizetype(m_random() % quint64(m_maxBlock));
                continue;
            }
            if (m_linePos == m_line.size()) {
                if (m_seq == m_lines) {
                    out += '^';
                    m_done = true;
                    break;
                }
                m_line = numberedLine(m_client, m_seq++, m_codeOf);
                m_linePos = 0;
            }
            const qsizetype k = qMin(m_blockLeft, m_line.size() - m_linePos);
            out.append(m_line.constData() + m_linePos, k);
            m_linePos += k;
            m_blockLeft -= k;
            if (m_blockLeft == 0) {
                out += '^';
                m_inBlock = false;
            }
        }
    }

private:
    int m_client;
    int m_lines;
    CodeOf m_codeOf;
    qsizetype m_maxBlock;
    std::mt19937_64 m_random;
    int m_seq = 0;
    QByteArray m_line;
    qsizetype m_linePos = 0;
    bool m_inBlock = false;
    qsizetype m_blockLeft = 0;
    bool m_done = false;
};

// A random piece size from 1 byte to 64 KiB, small ones as likely as large
// ones on a log scale.
inline qsizetype pieceSize(std::mt19937_64 &random)
{
    std::uniform_real_distribution<double> u(0.0, std::log(65536.0));
    return qBound(qsizetype(1), qsizetype(std::exp(u(random))), qsizetype(65536));
}

// Many clients driven from one thread with poll(): each writes its stream
// in random pieces and closes in order once it is done.
class ClientPump
{
public:
    struct Client
    {
        int fd = -1;
        std::function<void(QByteArray &, qsizetype)> produce; // refills pending
        std::function<bool()> atEnd;
        QByteArray pending;
        qsizetype pos = 0;
        qsizetype pieceLeft = 0;
        qint64 sent = 0;
        enum { Sending, Closing, Done, Failed } state = Sending;
    };

    explicit ClientPump(quint64 seed) : m_random(seed) { }

    Client &add(int fd, std::function<void(QByteArray &, qsizetype)> produce, std::function<bool()> atEnd)
    {
        m_clients.push_back(Client());
        Client &c = m_clients.back();
        c.fd = fd;
        c.produce = std::move(produce);
        c.atEnd = std::move(atEnd);
        return c;
    }
    std::vector<Client> &clients() { return m_clients; }

    // Runs until every client is done or failed, or timeoutMs ran out;
    // true when all closed in order. onTick runs after every poll.
    bool run(int timeoutMs, const std::function<void()> &onTick = {})
    {
        QElapsedTimer clock;
        clock.start();
        std::vector<pollfd> polls;
        std::vector<size_t> index;
        char sink[4096];
        while (clock.elapsed() < timeoutMs) {
            polls.clear();
            index.clear();
            for (size_t i = 0; i < m_clients.size(); ++i) {
                Client &c = m_clients[i];
                if (c.state == Client::Sending)
                    polls.push_back({ c.fd, POLLOUT, 0 });
                else if (c.state == Client::Closing)
                    polls.push_back({ c.fd, POLLIN, 0 });
                else
                    continue;
                index.push_back(i);
            }
            if (polls.empty())
                break;
            ::poll(polls.data(), nfds_t(polls.size()), 50);
            if (onTick)
                onTick();
            for (size_t k = 0; k < polls.size(); ++k) {
                if (!polls[k].revents)
                    continue;
                Client &c = m_clients[index[k]];
                if (c.state == Client::Closing) {
                    const ssize_t n = ::recv(c.fd, sink, sizeof sink, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        ::close(c.fd);
                        c.fd = -1;
                        c.state = n == 0 ? Client::Done : Client::Failed;
                    }
                    continue;
                }
                if (polls[k].revents & (POLLERR | POLLHUP)) {
                    ::close(c.fd);
                    c.fd = -1;
                    c.state = Client::Failed;
                    continue;
                }
                pump(c);
            }
        }
        bool ok = true;
        for (const Client &c : m_clients)
            ok = ok && c.state == Client::Done;
        return ok;
    }

private:
    void pump(Client &c)
    {
        // Several pieces per wake-up, each its own send.
        for (int round = 0; round < 16; ++round) {
            if (c.pos == c.pending.size()) {
                c.pending.clear();
                c.pos = 0;
                if (!c.atEnd())
                    c.produce(c.pending, 256 * 1024);
                if (c.pending.isEmpty()) {
                    ::shutdown(c.fd, SHUT_WR);
                    c.state = Client::Closing;
                    return;
                }
            }
            if (c.pieceLeft == 0)
                c.pieceLeft = pieceSize(m_random);
            const qsizetype n = qMin(c.pieceLeft, c.pending.size() - c.pos);
            const ssize_t w = ::send(c.fd, c.pending.constData() + c.pos, size_t(n), MSG_NOSIGNAL);
            if (w < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    ::close(c.fd);
                    c.fd = -1;
                    c.state = Client::Failed;
                }
                return;
            }
            c.pos += w;
            c.sent += w;
            c.pieceLeft -= w;
        }
    }

    std::vector<Client> m_clients;
    std::mt19937_64 m_random;
};

// Connect-and-close cycles, up to `parallel` at once: each connects, sends
// `payload` (may be empty), closes in order and waits for the receiver's
// close. Returns the number of cycles that went through in order.
inline int churn(quint16 port, int cycles, const QByteArray &payload, int parallel, int timeoutMs)
{
    struct Slot
    {
        int fd = -1;
        bool connected = false;
    };
    std::vector<Slot> pending(static_cast<size_t>(parallel));
    int started = 0;
    int done = 0;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    char sink[64];
    while (done + failed < cycles && clock.elapsed() < timeoutMs) {
        std::vector<pollfd> polls;
        std::vector<size_t> index;
        for (size_t i = 0; i < pending.size(); ++i) {
            Slot &s = pending[i];
            if (s.fd < 0 && started < cycles) {
                s.fd = openClient(port, false);
                s.connected = false;
                ++started;
                if (s.fd < 0) {
                    ++failed;
                    continue;
                }
            }
            if (s.fd >= 0) {
                polls.push_back({ s.fd, short(s.connected ? POLLIN : POLLOUT), 0 });
                index.push_back(i);
            }
        }
        if (polls.empty())
            continue;
        ::poll(polls.data(), nfds_t(polls.size()), 50);
        for (size_t k = 0; k < polls.size(); ++k) {
            if (!polls[k].revents)
                continue;
            Slot &s = pending[index[k]];
            if (!s.connected) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0 || (!payload.isEmpty() && ::send(s.fd, payload.constData(), size_t(payload.size()),
                                                            MSG_NOSIGNAL) != payload.size())) {
                    ::close(s.fd);
                    s.fd = -1;
                    ++failed;
                    continue;
                }
                ::shutdown(s.fd, SHUT_WR);
                s.connected = true;
                continue;
            }
            const ssize_t n = ::recv(s.fd, sink, sizeof sink, 0);
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))
                continue;
            ::close(s.fd);
            s.fd = -1;
            if (n == 0)
                ++done;
            else
                ++failed;
        }
    }
    for (Slot &s : pending)
        if (s.fd >= 0)
            ::close(s.fd);
    return done;
}

} // namespace stress
