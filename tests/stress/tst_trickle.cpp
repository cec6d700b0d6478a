// A crowd of trickling clients: two hundred clients each send one 40-byte
// line every millisecond, every line a block of its own, for a few seconds,
// then close; three such waves one after the other, while the receiver runs
// under an address-space limit of 1 GiB. Two hundred thousand reads of a
// few dozen bytes a second must not make its memory grow past that limit:
// it stays up, and every line of every connection it kept is in its file,
// whole, in the connection's order and with none missing; a connection it
// cut off has a gapless start of its lines there and nothing else.
#include "stresssupport.h"

#include <thread>

#include <sys/resource.h>

using namespace stress;

namespace {
constexpr int Clients = 200;
constexpr int Waves = 3;
constexpr qint64 WaveMs = 3000;
constexpr qint64 IntervalNs = 1000000;
constexpr int LineLength = 40;
constexpr int SenderThreads = 4;
constexpr rlim_t AddressSpaceLimit = rlim_t(1) << 30;

// "CO00017:00000042:" and letters that follow from the two numbers, then
// the line feed: 40 bytes, every one checkable.
QByteArray trickleLine(int client, int seq)
{
    QByteArray line = "CO" + QByteArray::number(client).rightJustified(5, '0') + ':'
        + QByteArray::number(seq).rightJustified(8, '0') + ':';
    quint64 h = mix(quint64(client) << 32 | quint32(seq));
    while (line.size() < LineLength - 1) {
        h = mix(h);
        line += char('a' + h % 26);
    }
    line += '\n';
    return line;
}

struct Trickler
{
    int fd = -1;
    int client = 0;
    int lines = 0; // lines queued so far
    QByteArray queue; // blocks the socket has not taken yet
    qsizetype sentHead = 0;
    qint64 sent = 0; // bytes the socket took
    bool cutOff = false;
};

// What the socket takes now; the rest stays queued. A send the receiver
// refuses marks the connection as cut off.
void flush(Trickler &t)
{
    while (!t.cutOff && t.sentHead < t.queue.size()) {
        const ssize_t n = ::send(t.fd, t.queue.constData() + t.sentHead, size_t(t.queue.size() - t.sentHead),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            t.cutOff = errno != EAGAIN && errno != EWOULDBLOCK;
            return;
        }
        t.sentHead += n;
        t.sent += n;
    }
    if (t.sentHead == t.queue.size()) {
        t.queue.clear();
        t.sentHead = 0;
    }
}

// One thread's share of the crowd, paced by its own clock for WaveMs: each
// tick a line for every client, then the rest of the queues and the
// orderly close (ours, then the receiver's, up to 20 s).
void trickle(std::vector<Trickler *> share)
{
    timespec next = {};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < WaveMs) {
        for (Trickler *t : share) {
            if (t->cutOff)
                continue;
            t->queue += '^' + trickleLine(t->client, t->lines++) + '^';
            flush(*t);
        }
        next.tv_nsec += IntervalNs;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
    }
    for (Trickler *t : share) {
        while (!t->cutOff && t->sentHead < t->queue.size() && clock.elapsed() < WaveMs + 20000) {
            pollfd p = { t->fd, POLLOUT, 0 };
            ::poll(&p, 1, 50);
            flush(*t);
        }
        t->cutOff = t->cutOff || t->sentHead < t->queue.size();
    }
    for (Trickler *t : share)
        ::shutdown(t->fd, SHUT_WR);
    char sink[256];
    for (Trickler *t : share) {
        setBlocking(t->fd, false);
        bool closed = false;
        while (!closed && clock.elapsed() < WaveMs + 40000) {
            pollfd p = { t->fd, POLLIN, 0 };
            ::poll(&p, 1, 50);
            const ssize_t n = ::recv(t->fd, sink, sizeof sink, 0);
            if (n == 0)
                closed = true;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
        t->cutOff = t->cutOff || !closed;
        ::close(t->fd);
        t->fd = -1;
    }
}

// The client and line numbers of a trickled line; false when it is none.
bool parseTrickled(const QByteArray &line, int *client, int *seq)
{
    if (line.size() != LineLength || !line.startsWith("CO") || line[7] != ':' || line[16] != ':')
        return false;
    bool ok1 = false;
    bool ok2 = false;
    *client = line.mid(2, 5).toInt(&ok1);
    *seq = line.mid(8, 8).toInt(&ok2);
    return ok1 && ok2;
}

// Whether the process is still running (QProcess learns of its end only in
// an event loop, which this test does not run).
bool alive(qint64 pid)
{
    const QByteArray stat = procFile(pid, "stat");
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The address-space limit in force for the process, from /proc/PID/limits.
QByteArray addressSpaceLimit(qint64 pid)
{
    for (const QByteArray &line : procFile(pid, "limits").split('\n')) {
        if (line.startsWith("Max address space"))
            return line.simplified().split(' ').value(3);
    }
    return QByteArray();
}
}

class TestTrickle : public QObject
{
    Q_OBJECT
private slots:
    void crowdOfTinyReadsUnderAddressSpaceLimit();
};

void TestTrickle::crowdOfTinyReadsUnderAddressSpaceLimit()
{
    rlimit own = {};
    ::getrlimit(RLIMIT_AS, &own);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < AddressSpaceLimit)
        QSKIP("the address-space limit of this process is below 1 GiB and cannot be raised");

    StressReceiver r;
    r.process.setChildProcessModifier([] {
        const rlimit limit { AddressSpaceLimit, AddressSpaceLimit };
        ::setrlimit(RLIMIT_AS, &limit);
    });
    r.startLogged({});
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    QCOMPARE(addressSpaceLimit(pid), QByteArray::number(quint64(AddressSpaceLimit)));

    std::vector<Trickler> crowd(size_t(Clients) * Waves);
    for (int wave = 0; wave < Waves; ++wave) {
        std::vector<std::vector<Trickler *>> shares(SenderThreads);
        for (int c = 0; c < Clients; ++c) {
            Trickler &t = crowd[size_t(wave * Clients + c)];
            t.client = wave * Clients + c;
            t.fd = openClient(r.port, true);
            QVERIFY2(t.fd >= 0,
                     qPrintable(QStringLiteral("client %1 could not connect%2: %3")
                                    .arg(t.client)
                                    .arg(alive(r.pid()) ? QString() : QStringLiteral(", the receiver has ended"))
                                    .arg(QString::fromUtf8(r.stderrText().right(2000)))));
            shares[size_t(c % SenderThreads)].push_back(&t);
        }
        std::vector<std::thread> senders;
        for (auto &share : shares)
            senders.emplace_back(trickle, share);
        for (std::thread &s : senders)
            s.join();
        QVERIFY2(alive(pid),
                 qPrintable(QStringLiteral("the receiver ended in wave %1: %2")
                                .arg(wave + 1)
                                .arg(QString::fromUtf8(r.stderrText().right(2000)))));
    }

    // Every line handed whole to a connection the receiver kept is due.
    qint64 due = 0;
    int cutOff = 0;
    for (const Trickler &t : crowd) {
        if (t.cutOff)
            ++cutOff;
        else
            due += t.sent / (LineLength + 2) * LineLength;
    }
    const QString coverage = r.path(QStringLiteral("orbancov.tio"));
    QVERIFY2(waitUntil([&] { return QFileInfo(coverage).size() >= due; }, 60000),
             qPrintable(QStringLiteral("%1 of %2 bytes in the file").arg(QFileInfo(coverage).size()).arg(due)));
    QThread::msleep(500);
    QVERIFY2(alive(pid), r.stderrText().right(2000).constData());

    const QByteArray content = r.file(QStringLiteral("orbancov.tio"));
    std::vector<int> next(crowd.size(), 0);
    for (qsizetype pos = 0; pos < content.size(); pos += LineLength) {
        const QByteArray line = content.mid(pos, LineLength);
        int client = -1;
        int seq = -1;
        QVERIFY2(
            parseTrickled(line, &client, &seq) && client >= 0 && client < int(crowd.size()),
            qPrintable(
                QStringLiteral("at byte %1 no whole line: %2").arg(pos).arg(QString::fromLatin1(line.toHex(' ')))));
        QVERIFY2(seq == next[size_t(client)],
                 qPrintable(QStringLiteral("client %1 line %2 came where %3 was due")
                                .arg(client)
                                .arg(seq)
                                .arg(next[size_t(client)])));
        QVERIFY2(line == trickleLine(client, seq),
                 qPrintable(QStringLiteral("client %1 line %2 differs from what was sent").arg(client).arg(seq)));
        ++next[size_t(client)];
    }
    for (const Trickler &t : crowd) {
        const int sentLines = int(t.sent / (LineLength + 2));
        if (t.cutOff)
            QVERIFY2(next[size_t(t.client)] <= sentLines,
                     qPrintable(QStringLiteral("client %1: %2 lines in the file, %3 sent")
                                    .arg(t.client)
                                    .arg(next[size_t(t.client)])
                                    .arg(sentLines)));
        else
            QVERIFY2(next[size_t(t.client)] == sentLines,
                     qPrintable(QStringLiteral("client %1, kept: %2 of its %3 lines in the file")
                                    .arg(t.client)
                                    .arg(next[size_t(t.client)])
                                    .arg(sentLines)));
    }
    qInfo("%d waves of %d clients, one %d-byte line a millisecond each for %lld ms: %lld lines written, %d "
          "connections cut off; peak memory (VmHWM) %lld KiB",
          Waves, Clients, LineLength, WaveMs, qint64(content.size() / LineLength), cutOff, peakRssKiB(pid));
}

QTEST_GUILESS_MAIN(TestTrickle)
#include "tst_trickle.moc"
