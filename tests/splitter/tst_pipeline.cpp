// Several clients' reads given to their feeds on strands of their own, on
// several threads, large ones framed in pieces on the others, and applied
// by the rules: the order applied keeps each client's own order and puts a
// client closed before another connected before it, and the files, counts
// and records are exactly those of one thread taking the same events in
// that order. Clients that never overlap come out exactly as from one
// thread taking them in the order given. With a small bound the clients
// wait for their own bytes to be written, and the same holds.
#include "pipelinefeed.h"
#include "splitterfixture.h"

#include <QRandomGenerator>

#include <asio/post.hpp>

#include <atomic>
#include <future>
#include <limits>
#include <map>

using pipelinetest::Applied;
using pipelinetest::Given;
using pipelinetest::PipelineFeed;
using splittertest::Driver;
using splittertest::Fixture;
using Entry = TraceSplitter::Applied;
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

// Connections that come and go, and reads of random sizes interleaved;
// successive: each client connects, sends all and closes before the next.
QList<Event> script(quint32 seed, int clients, int lines, bool successive = false)
{
    QRandomGenerator random(seed);
    QList<Event> events;
    std::vector<QByteArray> streams;
    std::vector<qsizetype> at(size_t(clients), 0);
    std::vector<bool> open(size_t(clients), false);
    for (int c = 0; c < clients; ++c)
        streams.push_back(clientStream(random, quint64(c + 1), lines));
    int done = 0;
    while (done < clients) {
        const int c = successive ? done : int(random.bounded(clients));
        const quint64 client = quint64(c + 1);
        if (at[size_t(c)] < 0)
            continue;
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
        // Large reads are framed in pieces.
        static const qsizetype sizes[] = { 1, 7, 64, 1000, 20000, 70000, 300000 };
        const qsizetype n = qMin(sizes[random.bounded(7)], s.size() - at[size_t(c)]);
        events.append({ Event::Read, client, s.mid(at[size_t(c)], n) });
        at[size_t(c)] += n;
    }
    return events;
}

// Once everything is written.
Outcome outcomeOf(Fixture &f, const qint64 (&counts)[ChannelCount])
{
    Outcome o;
    for (int c = 0; c < ChannelCount; ++c) {
        o.files[c] = maskDates(f.content(c));
        o.counts[c] = counts[c];
    }
    o.status = f.status().replace(QFile::encodeName(f.dir.path()), "<dir>");
    return o;
}

Outcome outcomeOf(Fixture &f, Driver *s)
{
    qint64 counts[ChannelCount];
    for (int c = 0; c < ChannelCount; ++c)
        counts[c] = s->blockCount(c);
    return outcomeOf(f, counts);
}

// One thread, straight into the splitter, in the order given.
Outcome runStraight(const QList<Event> &events, const QList<int> &given, qsizetype holdLimit)
{
    Fixture f(given);
    f.settings.statusWanted = true;
    Driver *s = f.make(holdLimit);
    for (const Event &e : events) {
        switch (e.kind) {
        case Event::Connect:
            s->newConnect(e.client);
            break;
        case Event::Read:
            f.feed(e.bytes, e.client);
            break;
        case Event::Close:
            s->endConnect(e.client);
            break;
        }
    }
    return outcomeOf(f, s);
}

// One thread, straight into the splitter, in the order the rules applied: a
// client's stream up to the end of the read applied (reads skipped changed
// nothing shared, so they are taken with it), the rest at its close. How a
// stream is cut into reads changes nothing in the files.
Outcome replay(const QList<Event> &events, const std::vector<Applied> &applied, const QList<int> &given,
               qsizetype holdLimit)
{
    // Each client's connections, each with its stream.
    std::map<quint64, QList<QByteArray>> connections;
    for (const Event &e : events) {
        if (e.kind == Event::Connect)
            connections[e.client].append(QByteArray());
        else if (e.kind == Event::Read)
            connections[e.client].last() += e.bytes;
    }
    Fixture f(given);
    f.settings.statusWanted = true;
    Driver *s = f.make(holdLimit);
    std::map<quint64, int> connection;
    std::map<quint64, qsizetype> fed;
    auto feedUpTo = [&](quint64 client, qsizetype end) {
        const QByteArray &mine = connections[client][connection[client]];
        end = qMin(end, mine.size());
        if (end > fed[client])
            f.feed(mine.mid(fed[client], end - fed[client]), client);
        fed[client] = qMax(fed[client], end);
    };
    std::map<quint64, int> seen;
    for (const Applied &a : applied) {
        switch (a.entry) {
        case Entry::Connect:
            connection[a.client] = seen[a.client]++;
            fed[a.client] = 0;
            s->newConnect(a.client);
            break;
        case Entry::Lines:
            feedUpTo(a.client, qsizetype(a.read));
            break;
        case Entry::Close:
            feedUpTo(a.client, std::numeric_limits<qsizetype>::max());
            s->endConnect(a.client);
            break;
        }
    }
    return outcomeOf(f, s);
}

struct Piped
{
    Outcome outcome;
    std::vector<Applied> applied;
    QByteArray orderBroken;
    qint64 heldLeft = 0;
};

Piped runPipeline(const QList<Event> &events, const QList<int> &given, qsizetype holdLimit, int threads,
                  qint64 flowTotal)
{
    Fixture f(given);
    f.settings.statusWanted = true;
    Piped p;
    std::vector<Given> order;
    qint64 counts[ChannelCount] = {};
    {
        PipelineFeed pipeline(f.settings, holdLimit, threads, flowTotal);
        for (const Event &e : events) {
            switch (e.kind) {
            case Event::Connect:
                pipeline.connect(e.client);
                order.push_back({ Entry::Connect, e.client });
                break;
            case Event::Read:
                pipeline.read(e.client, e.bytes);
                break;
            case Event::Close:
                pipeline.close(e.client);
                order.push_back({ Entry::Close, e.client });
                break;
            }
        }
        pipeline.waitIdle();
        p.applied = pipeline.applied();
        p.heldLeft = pipeline.splitter().bound().held();
        for (int c = 0; c < ChannelCount; ++c)
            counts[c] = pipeline.splitter().written(c);
    }
    p.orderBroken = pipelinetest::checkOrder(order, p.applied);
    p.outcome = outcomeOf(f, counts);
    return p;
}

void compareOutcomes(const Outcome &many, const Outcome &one, const QString &what)
{
    for (int c = 0; c < ChannelCount; ++c) {
        QVERIFY2(many.files[c] == one.files[c],
                 qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(splittertest::defaultNames[c]), what)));
        QCOMPARE(many.counts[c], one.counts[c]);
    }
    QCOMPARE(many.status, one.status);
}

} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT
private slots:
    void sameAsOneThreadInTheOrderApplied_data();
    void sameAsOneThreadInTheOrderApplied();
    void successiveClientsAsGiven_data();
    void successiveClientsAsGiven();
    void givenOnceItsPiecesAreFramed();
};

void TestPipeline::sameAsOneThreadInTheOrderApplied_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QList<int>>("given");
    QTest::addColumn<int>("holdLimit");
    QTest::newRow("one client") << 1u << 1 << QList<int>() << 0;
    QTest::newRow("four clients") << 2u << 4 << QList<int>() << 0;
    QTest::newRow("four clients, lines to split named") << 3u << 4 << QList<int> { SPT } << 0;
    QTest::newRow("four clients, results and lines to split named") << 4u << 4 << QList<int> { RIO, SPT } << 0;
    QTest::newRow("sixteen clients, spooled lines") << 5u << 16 << QList<int>() << 128;
    QTest::newRow("sixteen clients, every file named, spooled lines")
        << 6u << 16 << QList<int> { RIO, TPF, TQF, TIO, TDF, SPT } << 64;
}

void TestPipeline::sameAsOneThreadInTheOrderApplied()
{
    QFETCH(quint32, seed);
    QFETCH(int, clients);
    QFETCH(QList<int>, given);
    QFETCH(int, holdLimit);
    const QList<Event> events = script(seed, clients, 400);
    qint64 lines = 0;
    for (const int threads : { 1, 3, 8 }) {
        for (const qint64 bound : { qint64(256 * 1024), FlowLimits::Total }) {
            const Piped many = runPipeline(events, given, holdLimit, threads, bound);
            const QString what = QStringLiteral("%1 threads, bound %2").arg(threads).arg(bound);
            QVERIFY2(many.orderBroken.isEmpty(), many.orderBroken.constData());
            QCOMPARE(many.heldLeft, qint64(0));
            compareOutcomes(many.outcome, replay(events, many.applied, given, holdLimit), what);
            for (qint64 n : many.outcome.counts)
                lines += n;
        }
    }
    // Something reached the files, or the case shows nothing.
    QVERIFY(lines > 0);
}

void TestPipeline::successiveClientsAsGiven_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QList<int>>("given");
    QTest::newRow("default files") << 11u << QList<int>();
    QTest::newRow("results and lines to split named") << 12u << QList<int> { RIO, SPT };
}

// A tool chain's runs one after the other: each run's lines after the last
// one's, its stale files removed, exactly as one thread takes them.
void TestPipeline::successiveClientsAsGiven()
{
    QFETCH(quint32, seed);
    QFETCH(QList<int>, given);
    const QList<Event> events = script(seed, 12, 200, true);
    const Outcome one = runStraight(events, given, 128);
    for (const int threads : { 1, 3, 8 }) {
        const Piped many = runPipeline(events, given, 128, threads, FlowLimits::Total);
        QVERIFY2(many.orderBroken.isEmpty(), many.orderBroken.constData());
        compareOutcomes(many.outcome, one, QStringLiteral("%1 threads").arg(threads));
    }
}

// A drained client is answered once what it read is in line for the rules:
// a large read's pieces, framed on other loops, may still be under way when
// the read returns, and a newcomer let in before they are given would have
// its lines applied before the drained client's last ones.
void TestPipeline::givenOnceItsPiecesAreFramed()
{
    Fixture f;
    IoPool pool(3);
    auto splitter = std::make_unique<TraceSplitter>(f.settings, &pool, nullptr);
    // The other loops, where the pieces go, are held; whatever the outcome
    // they are let go, and the loops end, before the splitter goes.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    struct Ending
    {
        std::promise<void> &open;
        IoPool &pool;
        std::unique_ptr<TraceSplitter> &splitter;
        bool opened = false;
        void letGo()
        {
            if (!std::exchange(opened, true))
                open.set_value();
        }
        ~Ending()
        {
            letGo();
            pool.join();
            splitter.reset();
        }
    } ending { open, pool, splitter };
    std::atomic<int> held { 0 };
    for (int k = 1; k < pool.size(); ++k) {
        asio::post(pool.context(k), [gate, &held] {
            ++held;
            gate.wait();
        });
    }
    QTRY_COMPARE(held.load(), pool.size() - 1);

    QByteArray block = "^";
    for (int i = 0; block.size() < 1024 * 1024; ++i)
        block += "AC " + QByteArray::number(i) + "\n";
    block += "^";
    std::unique_ptr<ClientFeed> feed = splitter->connect(1);
    feed->received(block.constData(), block.size());
    std::atomic<bool> given { false };
    feed->afterGiven([&given] { given = true; });
    QTest::qWait(50);
    QVERIFY(!given);

    ending.letGo();
    QTRY_VERIFY(given);
    feed->ended();
    feed.reset();
    splitter->settle();
    QFile tdf(QString::fromLocal8Bit(f.settings.resultFileName[TDF]));
    QVERIFY(tdf.open(QIODevice::ReadOnly));
    QCOMPARE(tdf.readAll(), block.mid(1, block.size() - 2));
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
