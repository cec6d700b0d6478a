// The end of a run never hangs: a one-shot end, and the end a termination
// signal asks for, come within their bound again and again while other
// clients stream date lines and bulk into the files and the machine is
// busy. Each run is one try; the test counts the ends that took longer than
// their bound and wants none.
#include "stresssupport.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

using namespace stress;

class TestEnds : public QObject
{
    Q_OBJECT
private slots:
    void endsBesideStreamersUnderLoad_data();
    void endsBesideStreamersUnderLoad();
};

namespace {
// Clients that send their stream again and again until the receiver goes.
class Streamers
{
public:
    Streamers(quint16 port, const QList<QByteArray> &streams)
    {
        for (const QByteArray &stream : streams) {
            const int fd = openClient(port);
            if (fd < 0) {
                m_failed = true;
                continue;
            }
            m_fds.push_back(fd);
            m_threads.emplace_back([this, fd, stream] {
                while (!m_stop.load() && sendAll(fd, stream)) {
                }
            });
        }
    }
    ~Streamers()
    {
        m_stop.store(true);
        // A send blocked on a receiver that stopped reading returns with
        // the reset.
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread &t : m_threads)
            t.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    bool failed() const { return m_failed; }

private:
    std::atomic<bool> m_stop { false };
    bool m_failed = false;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};

// Threads that keep every core busy, as other jobs on a build server do.
class Load
{
public:
    explicit Load(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] {
                volatile quint64 x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1;
            });
        }
    }
    ~Load()
    {
        m_stop.store(true);
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

QByteArray repeatedBlocks(const QByteArray &line, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += "^" + line + "\n^";
    return out;
}
}

void TestEnds::endsBesideStreamersUnderLoad_data()
{
    QTest::addColumn<bool>("byTermination");
    QTest::newRow("one-shot end") << false;
    QTest::newRow("termination signal") << true;
}

void TestEnds::endsBesideStreamersUnderLoad()
{
    QFETCH(bool, byTermination);
    constexpr int Runs = 20;
    // The rules end a one-shot run 0.72 to 0.84 s after the first close, and
    // a termination signal ends it at once; a loaded machine may add a
    // little, a hang adds for ever.
    constexpr qint64 BoundMs = 5000;
    const int cores = int(std::thread::hardware_concurrency());
    Load load(qMax(2, cores));
    const QList<QByteArray> streams = { repeatedBlocks("DT date", 4096), repeatedBlocks("AC bulk trace line", 4096),
                                        repeatedBlocks("CO coverage line of a bulk client", 4096) };
    int late = 0;
    QList<qint64> took;
    for (int run = 0; run < Runs; ++run) {
        StressReceiver r;
        QStringList arguments = { QStringLiteral("-s") };
        if (!byTermination)
            arguments << QStringLiteral("-o");
        r.startLogged(arguments);
        QVERIFY(r.waitListening());
        const int first = openClient(r.port);
        QVERIFY(first >= 0);
        QVERIFY(sendAll(first, "^A1 first client\n^"));
        Streamers streamers(r.port, streams);
        QVERIFY(!streamers.failed());
        // Long enough for the streamers to fill what the receiver holds.
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        if (byTermination) {
            QVERIFY(::kill(pid_t(r.pid()), SIGTERM) == 0);
        } else {
            ::shutdown(first, SHUT_WR);
        }
        const bool ended = r.process.waitForFinished(int(BoundMs));
        const qint64 ms = clock.elapsed();
        ::close(first);
        if (!ended) {
            ++late;
            r.process.kill();
            r.process.waitForFinished(5000);
            continue;
        }
        took << ms;
        QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(r.process.exitCode(), 0);
        QVERIFY2(r.file(QStringLiteral("testing.rio")).startsWith("A1 first client\n"),
                 r.file(QStringLiteral("testing.rio")).left(80).constData());
    }
    std::sort(took.begin(), took.end());
    qInfo("%d ends, %d over %lld ms; the slowest in time took %lld ms", Runs, late, BoundMs,
          took.isEmpty() ? -1 : took.last());
    QCOMPARE(late, 0);
}

QTEST_GUILESS_MAIN(TestEnds)
#include "tst_ends.moc"
