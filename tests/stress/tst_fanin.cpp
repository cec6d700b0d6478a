// Many clients at once, then connection churn, through the installed
// receiver: every line arrives once, whole and in its client's order, and
// churn leaves no descriptor or memory behind.
#include "stresssupport.h"

#include <thread>

using namespace stress;

namespace {
constexpr int Clients = 200;
constexpr int LinesPerClient = 10000;
constexpr int EmptyCycles = 20000;
constexpr int OneByteCycles = 2000;
constexpr int ChurnDuringFanIn = 1000;
constexpr qint64 MemorySlackKiB = 2048;
}

class TestFanIn : public QObject
{
    Q_OBJECT
private slots:
    void fanInThenChurn();
};

void TestFanIn::fanInThenChurn()
{
    StressReceiver r;
    r.startLogged({ QStringLiteral("-s"), QStringLiteral("fan.log") });
    QVERIFY(r.waitListening());
    const qint64 pid = r.pid();
    // Start-up may still hold a descriptor for a moment; none may be added.
    QTest::qWait(500);
    const int fdStart = openDescriptors(pid);
    const qint64 rssStart = rssKiB(pid);

    // All at once: every client is in before the first line, as the first
    // line of a later connection would start new files of its own. They
    // come in groups no larger than the listen queue, which would drop the
    // rest and leave them to the kernel's slow retries.
    ClientPump pump(20240611);
    std::vector<std::unique_ptr<TraceStream>> streams;
    constexpr int Group = 25;
    for (int c = 0; c < Clients; ++c) {
        const int fd = openClient(r.port);
        QVERIFY2(fd >= 0, "a client could not connect");
        setBlocking(fd, false);
        streams.push_back(std::make_unique<TraceStream>(c, LinesPerClient, quint64(c) * 7919 + 1, spreadCode));
        TraceStream *s = streams.back().get();
        pump.add(fd, [s](QByteArray &out, qsizetype n) { s->produce(out, n); }, [s] { return s->atEnd(); });
        if ((c + 1) % Group == 0 || c + 1 == Clients)
            QVERIFY2(r.waitOut("Connected", c + 1, 60000),
                     qPrintable(QStringLiteral("the receiver took %1 of %2 clients; standard error: %3")
                                    .arg(r.stdoutText().count("Connected"))
                                    .arg(c + 1)
                                    .arg(QString::fromLocal8Bit(r.stderrText().left(4000)))));
    }
    QElapsedTimer clock;
    clock.start();
    qint64 peakFds = 0;
    // Meanwhile other clients come and go without a line: their arrival
    // must not remove the files under the clients that are sending.
    int churned = 0;
    std::thread comers([&] { churned = churn(r.port, ChurnDuringFanIn, QByteArray(), 4, 600000); });
    const bool allClosed = pump.run(600000, [&] { peakFds = qMax<qint64>(peakFds, openDescriptors(pid)); });
    const double seconds = clock.elapsed() / 1000.0;
    comers.join();
    QVERIFY2(allClosed, "not every client could send its lines and close in order");
    QCOMPARE(churned, ChurnDuringFanIn);
    qint64 bytes = 0;
    for (const auto &c : pump.clients())
        bytes += c.sent;

    QVERIFY2(waitUntil([&] {
        return statusRecords(r.file(QStringLiteral("fan.log"))) >= Clients + ChurnDuringFanIn;
    }, 60000), "fewer status records than clients");
    const QByteArray status = r.file(QStringLiteral("fan.log"));
    QCOMPARE(statusRecords(status), Clients + ChurnDuringFanIn);
    QVERIFY(r.running());

    // Clients take turns over the four files: each file holds the lines of
    // its clients, each client's in order.
    const char *const files[4] = { "testing.rio", "orbancov.tio", "tracer.tdf", "orbout.spt" };
    const char *const tags[4] = { "RIO", "TIO", "TDF", "SPT" };
    qint64 allLines = 0;
    qint64 fileBytes = 0;
    for (int f = 0; f < 4; ++f) {
        const QByteArray content = r.file(QLatin1String(files[f]));
        fileBytes += content.size();
        const NumberedCheck check = checkNumbered(content, Clients, spreadCode);
        QVERIFY2(check.error.isEmpty(), qPrintable(QLatin1String(files[f]) + QLatin1String(": ") + check.error));
        for (int c = f; c < Clients; c += 4)
            QVERIFY2(check.next[size_t(c)] == LinesPerClient,
                     qPrintable(QStringLiteral("client %1 has %2 lines in %3")
                                    .arg(c)
                                    .arg(check.next[size_t(c)])
                                    .arg(QLatin1String(files[f]))));
        QCOMPARE(check.lines, qint64(Clients / 4) * LinesPerClient);
        QCOMPARE(lastStatusCount(status, tags[f]), check.lines);
        allLines += check.lines;
    }
    QCOMPARE(allLines, qint64(Clients) * LinesPerClient);
    // The streams put noise between their blocks: one notice of it per
    // client at most, when it closes, and nothing else.
    QString why;
    QVERIFY2(noiseNoticesOnly(r.stderrText(), Clients, &why), qPrintable(why));
    qInfo("fan-in: %d clients, %lld lines, %lld bytes sent in %.1f s (%.1f MB/s), %d clients came and went "
          "meanwhile; descriptors %d at start, %lld at most during the run; RSS %lld KiB at start, %lld KiB after, "
          "peak %lld KiB",
          Clients, allLines, bytes, seconds, bytes / seconds / 1e6, ChurnDuringFanIn, fdStart, peakFds, rssStart, rssKiB(pid),
          peakRssKiB(pid));

    // Every socket of the fan-in is gone.
    QVERIFY2(waitUntil([&] { return openDescriptors(pid) <= fdStart; }, 10000),
             qPrintable(QStringLiteral("%1 descriptors after the fan-in, %2 before")
                            .arg(openDescriptors(pid))
                            .arg(fdStart)));

    // Churn: the figures after must be those before.
    const int fdBefore = openDescriptors(pid);
    const qint64 rssBefore = rssKiB(pid);
    clock.restart();
    QCOMPARE(churn(r.port, EmptyCycles, QByteArray(), 32, 600000), EmptyCycles);
    QCOMPARE(churn(r.port, OneByteCycles / 2, QByteArray("^"), 32, 600000), OneByteCycles / 2);
    QCOMPARE(churn(r.port, OneByteCycles / 2, QByteArray("A"), 32, 600000), OneByteCycles / 2);
    const double churnSeconds = clock.elapsed() / 1000.0;
    const int records = Clients + ChurnDuringFanIn + EmptyCycles + OneByteCycles;
    QVERIFY2(waitUntil([&] { return statusRecords(r.file(QStringLiteral("fan.log"))) >= records; }, 60000),
             "fewer status records than connections");
    QCOMPARE(statusRecords(r.file(QStringLiteral("fan.log"))), records);
    QVERIFY(r.running());
    // Closed sockets are destroyed once control is back in the event loop.
    const bool fdsBack = waitUntil([&] { return openDescriptors(pid) <= fdBefore; }, 10000);
    const qint64 rssAfter = rssKiB(pid);
    qInfo("churn: %d connect-and-close cycles and %d with one byte in %.1f s; descriptors %d before, %d after; "
          "RSS %lld KiB before, %lld KiB after (%+lld KiB)",
          EmptyCycles, OneByteCycles, churnSeconds, fdBefore, openDescriptors(pid), rssBefore, rssAfter,
          rssAfter - rssBefore);
    QVERIFY2(fdsBack, "descriptors left behind by the churn");
    QVERIFY2(rssAfter - rssBefore <= MemorySlackKiB, "memory grew over the churn");
    // The lines of the fan-in are untouched by the churn.
    qint64 bytesAfter = 0;
    for (const char *name : files)
        bytesAfter += QFileInfo(r.path(QLatin1String(name))).size();
    QCOMPARE(bytesAfter, fileBytes);
}

QTEST_GUILESS_MAIN(TestFanIn)
#include "tst_fanin.moc"
