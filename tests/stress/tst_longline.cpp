// One client sends a gigabyte without a line feed while ten others stream
// lines: the receiver keeps the whole unfinished line (lines are never cut),
// does not crash, and the others keep at least half their usual throughput.
// The others' file leads to /dev/null, and the long line's file is a null
// device of the test's own (a device is never removed as stale), so what is
// measured is the receiver, not the disk, and gigabytes of lines leave
// nothing behind.
#include "devicenode.h"
#include "stresssupport.h"

using namespace stress;

namespace {
constexpr int Streamers = 10;
constexpr qint64 LongLineBytes = qint64(1) << 30;
constexpr int BaselineMs = 3000;

struct Phase
{
    qint64 bytes = 0;
    double seconds = 0;
    double rate() const { return bytes / seconds; }
};
}

class TestLongLine : public QObject
{
    Q_OBJECT
private slots:
    void gigabyteWithoutLineFeed();
};

void TestLongLine::gigabyteWithoutLineFeed()
{
    StressReceiver r;
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), r.path(QStringLiteral("sink.tio"))));
    const QString longSink = r.path(QStringLiteral("sink.tdf"));
    if (const QString why = testsupport::makeNullDevice(longSink); !why.isEmpty())
        QSKIP(qPrintable(why));
    r.startLogged({ QStringLiteral("sink.tio"), QStringLiteral("sink.tdf"), QStringLiteral("-s") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    const qint64 rssStart = rssKiB(pid);

    // Each streamer sends its own few megabytes of lines over and over, so
    // making the bytes costs the test next to nothing.
    std::vector<QByteArray> streams;
    for (int c = 0; c < Streamers; ++c) {
        TraceStream s(c, 40000, quint64(c) + 11);
        QByteArray bytes;
        while (!s.atEnd())
            s.produce(bytes, 1 << 20);
        streams.push_back(bytes);
    }
    bool stop = false;
    // Adds the ten streamers to pump; they stream until stop.
    auto addStreamers = [&](ClientPump &pump) {
        for (int c = 0; c < Streamers; ++c) {
            const int fd = openClient(r.port, false);
            QVERIFY(fd >= 0);
            const QByteArray *bytes = &streams[size_t(c)];
            pump.add(fd, [bytes](QByteArray &out, qsizetype) { out += *bytes; }, [&stop] { return stop; });
        }
    };
    auto streamedBytes = [](ClientPump &pump, int count) {
        qint64 n = 0;
        for (int i = 0; i < count; ++i)
            n += pump.clients()[size_t(i)].sent;
        return n;
    };

    // Usual throughput: the ten alone.
    Phase usual;
    {
        ClientPump pump(5);
        addStreamers(pump);
        QElapsedTimer clock;
        clock.start();
        stop = false;
        QVERIFY(pump.run(120000, [&] {
            if (!stop && clock.elapsed() >= BaselineMs) {
                stop = true;
                usual.bytes = streamedBytes(pump, Streamers);
                usual.seconds = clock.elapsed() / 1000.0;
            }
        }));
    }

    // The same ten while the eleventh sends its gigabyte in one line.
    Phase loaded;
    qint64 longSent = 0;
    qint64 peakDuring = 0;
    {
        ClientPump pump(6);
        addStreamers(pump);
        const int fd = openClient(r.port, false);
        QVERIFY(fd >= 0);
        qint64 made = 0;
        const QByteArray chunk(256 * 1024, 'x');
        pump.add(fd, [&made, &chunk](QByteArray &out, qsizetype) {
            if (made == 0)
                out += "^AC a line that never ends ";
            const qsizetype n = qMin<qint64>(chunk.size(), LongLineBytes - made);
            out += chunk.left(n);
            made += n;
        }, [&made] { return made >= LongLineBytes; });
        QElapsedTimer clock;
        clock.start();
        stop = false;
        QVERIFY(pump.run(600000, [&] {
            peakDuring = qMax(peakDuring, rssKiB(pid));
            const auto &longClient = pump.clients().back();
            if (!stop && longClient.state != ClientPump::Client::Sending) {
                stop = true;
                loaded.bytes = streamedBytes(pump, Streamers);
                loaded.seconds = clock.elapsed() / 1000.0;
            }
        }));
        longSent = pump.clients().back().sent;
    }
    QVERIFY(r.running());
    QVERIFY(longSent > LongLineBytes);

    // The long line never ended, so it is in no file.
    QVERIFY(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) >= 2 * Streamers + 1; },
                      20000));
    QCOMPARE(lastStatusCount(r.file(QStringLiteral("duzodi.log")), "TDF"), 0);
    QVERIFY(testsupport::isCharacterDevice(longSink));
    const qint64 peak = peakRssKiB(pid);
    const qint64 rssAfter = rssKiB(pid);
    qInfo("long line: %lld bytes without a line feed; the ten others sent %.1f MB/s alone and %.1f MB/s meanwhile "
          "(%.0f%%); receiver RSS %lld KiB at start, %lld KiB at most while the line grew, peak (VmHWM) %lld KiB, "
          "%lld KiB once it had gone",
          longSent, usual.rate() / 1e6, loaded.rate() / 1e6, 100.0 * loaded.rate() / usual.rate(), rssStart,
          peakDuring, peak, rssAfter);
    QVERIFY2(loaded.rate() >= usual.rate() / 2, "the others lost more than half their throughput");
}

QTEST_GUILESS_MAIN(TestLongLine)
#include "tst_longline.moc"
