// A soak of the installed receiver: many runs of a gigabyte each, from one,
// sixteen and sixty-four clients at once, every line checked. Each client's
// numbered lines go to one file (clients are spread over four files), cut
// into blocks at random places, with bytes outside the blocks; every file
// must hold exactly each of its clients' lines, whole and in their order,
// and the status records must count them all.
#include "stresssupport.h"

using namespace stress;

namespace {
constexpr qint64 RunBytes = qint64(1) << 30;
constexpr int RunsPerCrowd = 7;

const char *const resultFiles[] = { "testing.rio", "orbancov.tio", "tracer.tdf", "orbout.spt" };

// The file a client's lines go to, as spreadCode chooses their code.
int fileOf(int client)
{
    return client % 4;
}

struct ClientData
{
    QByteArray lines; // what must arrive
    QByteArray stream; // what is sent
    int count = 0;
};

// A client's lines up to about bytes, and its stream: the lines between
// delimiters, blocks cut anywhere (inside lines too), noise between blocks.
ClientData makeClient(int client, qint64 bytes, quint64 seed)
{
    ClientData d;
    d.lines.reserve(bytes + 256);
    while (d.lines.size() < bytes)
        d.lines += numberedLine(client, d.count++, spreadCode);
    std::mt19937_64 random(seed);
    d.stream.reserve(d.lines.size() + d.lines.size() / 1000 + 64);
    d.stream += '^';
    qsizetype at = 0;
    while (at < d.lines.size()) {
        const qsizetype n = qMin<qsizetype>(1 + qsizetype(random() % 20000), d.lines.size() - at);
        d.stream.append(d.lines.constData() + at, n);
        at += n;
        d.stream += random() % 4 == 0 ? QByteArray("^ noise ^") : QByteArray("^^");
    }
    d.stream += '^';
    return d;
}

// Each client's lines out of a file, in the order they are there; false with
// why when a line is no numbered line of a client of this file.
bool splitByClient(const QByteArray &content, int clients, std::vector<QByteArray> &byClient, QString *why)
{
    byClient.assign(size_t(clients), QByteArray());
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype end = content.indexOf('\n', pos);
        if (end < 0) {
            *why = QStringLiteral("the file ends without a line feed at byte %1").arg(pos);
            return false;
        }
        int client = -1;
        int seq = -1;
        if (!parseNumbered(content.constData() + pos, end + 1 - pos, &client, &seq) || client < 0
            || client >= clients) {
            *why = QStringLiteral("byte %1 starts no numbered line").arg(pos);
            return false;
        }
        byClient[size_t(client)].append(content.constData() + pos, end + 1 - pos);
        pos = end + 1;
    }
    return true;
}
}

class TestSoak : public QObject
{
    Q_OBJECT
private slots:
    void gigabytesChecked_data();
    void gigabytesChecked();
};

void TestSoak::gigabytesChecked_data()
{
    QTest::addColumn<int>("clients");
    QTest::newRow("1 client") << 1;
    QTest::newRow("16 clients") << 16;
    QTest::newRow("64 clients") << 64;
}

void TestSoak::gigabytesChecked()
{
    QFETCH(int, clients);
    std::vector<ClientData> data;
    qint64 lines = 0;
    for (int c = 0; c < clients; ++c) {
        data.push_back(makeClient(c, RunBytes / clients, quint64(c) * 7919 + 1));
        lines += data.back().count;
    }
    qint64 mismatches = 0;
    for (int run = 0; run < RunsPerCrowd; ++run) {
        StressReceiver r;
        r.startLogged({ QStringLiteral("-s") });
        QVERIFY(r.waitListening());
        ClientPump pump(quint64(run) * 104729 + quint64(clients));
        for (int c = 0; c < clients; ++c) {
            const int fd = openClient(r.port, false);
            QVERIFY(fd >= 0);
            auto sent = std::make_shared<qsizetype>(0);
            const QByteArray *stream = &data[size_t(c)].stream;
            // Every client is taken in before any sends: a client that came
            // after another had gone would rightly find the files new.
            if ((c + 1) % 40 == 0 || c + 1 == clients)
                QVERIFY(r.waitOut("Connected", c + 1, 60000));
            pump.add(
                fd,
                [sent, stream](QByteArray &out, qsizetype n) {
                    const qsizetype k = qMin(n, stream->size() - *sent);
                    out.append(stream->constData() + *sent, k);
                    *sent += k;
                },
                [sent, stream] { return *sent >= stream->size(); });
        }
        QVERIFY(pump.run(600000));
        QVERIFY2(waitUntil([&] { return statusRecords(r.file(QStringLiteral("duzodi.log"))) == clients; }, 120000),
                 r.stderrText().left(2000).constData());

        const QByteArray status = r.file(QStringLiteral("duzodi.log"));
        qint64 counted = 0;
        for (const char *tag : { "RIO", "TIO", "TDF", "SPT" })
            counted += lastStatusCount(status, tag);
        QCOMPARE(counted, lines);
        for (int f = 0; f < 4; ++f) {
            if (f >= clients)
                break;
            const QByteArray content = r.file(QLatin1String(resultFiles[f]));
            std::vector<QByteArray> byClient;
            QString why;
            QVERIFY2(splitByClient(content, clients, byClient, &why),
                     qPrintable(QStringLiteral("run %1, %2: %3").arg(run).arg(QLatin1String(resultFiles[f]), why)));
            for (int c = 0; c < clients; ++c) {
                const QByteArray &expected = fileOf(c) == f ? data[size_t(c)].lines : QByteArray();
                if (byClient[size_t(c)] != expected) {
                    ++mismatches;
                    qWarning("run %d, %s: client %d has %lld bytes, %lld sent", run, resultFiles[f], c,
                             qint64(byClient[size_t(c)].size()), qint64(expected.size()));
                }
            }
        }
        // The streams put noise between their blocks: one notice of it per
        // client at most, and nothing else.
        QString why;
        QVERIFY2(noiseNoticesOnly(r.stderrText(), clients, &why), qPrintable(why));
    }
    qInfo("%d runs of %lld MiB from %d clients, %lld lines each run: %lld mismatches", RunsPerCrowd,
          RunBytes >> 20, clients, lines, mismatches);
    QCOMPARE(mismatches, qint64(0));
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
