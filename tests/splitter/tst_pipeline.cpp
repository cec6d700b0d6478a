// Several clients' reads framed on several threads give exactly the files,
// counts, records and row activity of one thread taking the same events in
// the same order: the pipeline changes where the work is done, never what
// comes of it.
#include "framingpipeline.h"
#include "splitterfixture.h"

#include <QRandomGenerator>

#include <atomic>

using splittertest::Fixture;
using splittertest::maskDates;

namespace {

// One step of a script. The bytes are filled for Read alone; clients are numbered from 1.
struct Event
{
    enum Kind { Connect, Read, Close } kind;
    quint64 client;
    QByteArray bytes;
};

// What a run leaves behind, in a form that can be compared with another run's.
struct Outcome
{
    QByteArray files[ChannelCount];
    QByteArray status;
    qint64 counts[ChannelCount] = {};
};

// A client's stream: lines of many codes and lengths, some long (spooled
// with a small hold limit), one to several per block, a date line now and
// then, stray bytes between blocks.
QByteArray clientStream(QRandomGenerator &random, quint64 client, int lines)
{
    // The three AC entries make that code come up in 3 of 11 lines on average. The bound of the
    // draw below must stay equal to the number of entries.
    static const char *const codes[] = { "AC", "AC", "AC", "CO", "TB", "DT", "SF", "T1", "XY", "A1", "tdp end" };
    QByteArray stream;
    int inBlock = 0;
    for (int i = 0; i < lines; ++i) {
        // inBlock counts the lines still to come in the open block; 0 means the stream is between
        // blocks, where junk may go.
        if (inBlock == 0) {
            if (random.bounded(6) == 0)
                stream += "junk ";
            stream += '^';
            inBlock = 1 + int(random.bounded(6));
        }
        QByteArray line = codes[random.bounded(11)];
        if (line != "tdp end") {
            // Client and line number are part of the text, as in "AC 3:17 ", so a line lost, moved
            // or mixed with another client's changes the bytes compared. "tdp end" stays bare.
            line += ' ' + QByteArray::number(client) + ':' + QByteArray::number(i) + ' ';
            // About one line in twenty gets 200 to 3199 letters, the others 0 to 59. Letters alone
            // cannot bring in a delimiter or a line feed.
            const int length = random.bounded(20) == 0 ? 200 + int(random.bounded(3000)) : int(random.bounded(60));
            for (int k = 0; k < length; ++k)
                line += char('a' + random.bounded(26));
        }
        stream += line + '\n';
        if (--inBlock == 0)
            stream += '^';
    }
    // Closes a block that the last line left open.
    return stream + (inBlock ? "^" : "");
}

// Connections that come and go, and reads of random sizes interleaved.
QList<Event> script(quint32 seed, int clients, int lines)
{
    QRandomGenerator random(seed);
    QList<Event> events;
    std::vector<QByteArray> streams;
    // The offset of the next byte to hand out for each client; -1 marks a client that has closed.
    std::vector<qsizetype> at(size_t(clients), 0);
    std::vector<bool> open(size_t(clients), false);
    for (int c = 0; c < clients; ++c)
        streams.push_back(clientStream(random, quint64(c + 1), lines));
    int done = 0;
    while (done < clients) {
        const int c = int(random.bounded(clients));
        const quint64 client = quint64(c + 1);
        if (at[size_t(c)] < 0)
            continue;
        // The first draw of a client only connects it, so its events come as Connect, then its
        // reads in stream order, then Close, however the clients interleave.
        if (!open[size_t(c)]) {
            events.append({ Event::Connect, client, {} });
            open[size_t(c)] = true;
            continue;
        }
        const QByteArray &s = streams[size_t(c)];
        if (at[size_t(c)] == s.size()) {
            events.append({ Event::Close, client, {} });
            at[size_t(c)] = -1;
            ++done;
            continue;
        }
        static const qsizetype sizes[] = { 1, 7, 64, 1000, 20000, 70000 };
        // Never empty, since a stream read to its end was handled above. With 300 bytes left, a
        // draw of 1000 gives 300.
        const qsizetype n = qMin(sizes[random.bounded(6)], s.size() - at[size_t(c)]);
        events.append({ Event::Read, client, s.mid(at[size_t(c)], n) });
        at[size_t(c)] += n;
    }
    return events;
}

// threads 0: one thread, straight into the splitter.
Outcome run(const QList<Event> &events, const QList<int> &given, qsizetype holdLimit, int threads)
{
    Fixture f(given);
    f.settings.statusWanted = true;
    TraceSplitter *s = f.make(holdLimit);
    std::unique_ptr<FramingPipeline> pipeline;
    if (threads > 0)
        pipeline = std::make_unique<FramingPipeline>(s, threads);
    // Adds up the bytes the callbacks report. Atomic, so the sum holds whichever threads they run
    // on.
    std::atomic<qint64> taken { 0 };
    for (const Event &e : events) {
        switch (e.kind) {
        case Event::Connect:
            pipeline ? pipeline->connectClient(e.client) : s->newConnect(e.client);
            break;
        case Event::Read:
            if (pipeline)
                pipeline->read(e.client, e.bytes, [&taken, n = e.bytes.size()] { taken += n; });
            else
                f.feed(e.bytes, e.client);
            break;
        case Event::Close:
            pipeline ? pipeline->closeClient(e.client) : s->endConnect(e.client);
            break;
        }
    }
    if (pipeline) {
        // The reads may still be in work when the loop ends; the sum and the files are final only
        // after this wait.
        pipeline->waitIdle();
        qint64 bytes = 0;
        for (const Event &e : events)
            bytes += e.bytes.size();
        if (taken.load() != bytes)
            qWarning("the pipeline said %lld of %lld bytes were taken", taken.load(), bytes);
        // Ends the pipeline before the results are read, and while taken still exists: taken is
        // declared later, so it would otherwise be destroyed before the pipeline whose callbacks
        // refer to it.
        pipeline.reset();
    }
    Outcome o;
    for (int c = 0; c < ChannelCount; ++c) {
        // Date lines carry the time of the run, so two runs could differ in them without this.
        o.files[c] = maskDates(f.content(c));
        o.counts[c] = s->blockCount(c);
    }
    o.status = f.status().replace(QFile::encodeName(f.dir.path()), "<dir>");
    return o;
}

} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT
private slots:
    void sameAsOneThread_data();
    void sameAsOneThread();
};

void TestPipeline::sameAsOneThread_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<int>("holdLimit");
    QTest::newRow("one client") << 1u << 1 << QList<int>() << 0;
    QTest::newRow("four clients") << 2u << 4 << QList<int>() << 0;
    QTest::newRow("four clients, lines to split named") << 3u << 4 << QList<int> { SPT } << 0;
    QTest::newRow("four clients, results and lines to split named") << 4u << 4 << QList<int> { RIO, SPT } << 0;
    // The limit of 128 lies below the 200 letters at which the long lines of clientStream() begin,
    // so these have to be spooled.
    QTest::newRow("sixteen clients, spooled lines") << 5u << 16 << QList<int>() << 128;
    QTest::newRow("sixteen clients, every file named, spooled lines")
        << 6u << 16 << QList<int> { RIO, TPF, TQF, TIO, TDF, SPT } << 64;
}

void TestPipeline::sameAsOneThread()
{
    QFETCH(quint32, seed);
    QFETCH(int, clients);
    QFETCH(QList<int>, given);
    QFETCH(int, holdLimit);
    // One script serves each of the runs below; a new one per run would compare different events.
    const QList<Event> events = script(seed, clients, 400);
    const Outcome one = run(events, given, holdLimit, 0);
    // One thread still takes the way through the pipeline. Eight are more than the four clients of
    // some rows and fewer than the sixteen of others.
    for (const int threads : { 1, 3, 8 }) {
        const Outcome many = run(events, given, holdLimit, threads);
        for (int c = 0; c < ChannelCount; ++c) {
            QVERIFY2(many.files[c] == one.files[c],
                     qPrintable(QStringLiteral("%1 with %2 threads").arg(QLatin1String(splittertest::defaultNames[c])).arg(threads)));
            QCOMPARE(many.counts[c], one.counts[c]);
        }
        QCOMPARE(many.status, one.status);
    }
    // Something reached the files, or the case shows nothing.
    qint64 lines = 0;
    for (qint64 n : one.counts)
        lines += n;
    QVERIFY(lines > 0);
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
