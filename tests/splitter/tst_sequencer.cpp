// The order the sequencer applies its entries in: each client's own always;
// a small read of a client with nothing waiting goes ahead of other
// clients' large reads, though not for ever; a newcomer's reads stay
// behind its connect, and so behind every close given before it.
#include "clientframer.h"
#include "read.h"
#include "sequencer.h"
#include "splitterfixture.h"

#include <asio/io_context.hpp>

#include <QTest>

#include <map>
#include <utility>

using namespace splittertest;

class TestSequencer : public QObject
{
    Q_OBJECT
private slots:
    void order_data();
    void order();
};

namespace {
// "C1" connects client 1, "S1" gives a small read of it, "B1" a large
// one, "X1" closes it; "S2*3" is "S2 S2 S2"; "|" applies everything given.
QStringList expand(const QString &script)
{
    QStringList out;
    for (const QString &word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(QLatin1Char('*'));
        const int times = parts.size() > 1 ? parts[1].toInt() : 1;
        for (int i = 0; i < times; ++i)
            out << parts[0];
    }
    return out;
}
}

void TestSequencer::order_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("applied");

    QTest::newRow("a small read passes another client's large one")
        << QStringLiteral("C1 C2 | B1 S2 S1") << QStringLiteral("C1 C2 S2 B1 S1");
    QTest::newRow("a client's small read stays behind its own large one")
        << QStringLiteral("C1 C2 | S1 B1 S1 S2") << QStringLiteral("C1 C2 S1 S2 B1 S1");
    QTest::newRow("one client alone keeps its order")
        << QStringLiteral("C1 | S1 B1 S1 B1 S1*3") << QStringLiteral("C1 S1 B1 S1 B1 S1*3");
    QTest::newRow("a newcomer's read stays behind the close before it")
        << QStringLiteral("C1 | B1 X1 C2 S2") << QStringLiteral("C1 B1 X1 C2 S2");
    QTest::newRow("a newcomer's read stays behind its connect")
        << QStringLiteral("C1 | B1 C2 S2 S1") << QStringLiteral("C1 B1 C2 S2 S1");
    QTest::newRow("reads of clients connected at once pass a close")
        << QStringLiteral("C1 C2 C3 | B1 X2 S3") << QStringLiteral("C1 C2 C3 S3 B1 X2");
    QTest::newRow("a crowd of small reads lets a large one through")
        << QStringLiteral("C1 C2 | B1 S2*70") << QStringLiteral("C1 C2 S2*64 B1 S2*6");
    QTest::newRow("the large one lets its own client's small read go first")
        << QStringLiteral("C1 C2 | S2*64 S1 B1") << QStringLiteral("C1 C2 S2*64 S1 B1");
}

void TestSequencer::order()
{
    QFETCH(QString, given);
    QFETCH(QString, applied);

    Fixture f;
    TraceSplitter *splitter = f.make();
    // Not run while entries are given: everything waits, then the sequencer
    // takes it in its order.
    asio::io_context io;
    ReadPool pool;
    Sequencer sequencer(*splitter, io);
    std::map<std::pair<quint64, quint64>, QString> readKind;
    QStringList seen;
    sequencer.setObserver([&](Sequencer::Entry entry, quint64 client, quint64 read) {
        const QString n = QString::number(client);
        switch (entry) {
        case Sequencer::Entry::Connect:
            seen << QLatin1String("C") + n;
            break;
        case Sequencer::Entry::Lines:
            seen << readKind[{ client, read }] + n;
            break;
        case Sequencer::Entry::Close:
            seen << QLatin1String("X") + n;
            break;
        }
    });

    const QByteArray small = "^A1 lone\n^";
    QByteArray large = "^";
    while (large.size() <= Sequencer::SmallRead)
        large += "A1 " + QByteArray(60, 'b') + "\n";
    large += "^";

    std::map<quint64, ClientFramer *> framers;
    std::map<quint64, quint64> reads;
    const auto run = [&] {
        io.restart();
        io.run();
    };
    for (const QString &word : expand(given)) {
        if (word == QLatin1String("|")) {
            run();
            continue;
        }
        const quint64 client = word.mid(1).toULongLong();
        switch (word.at(0).toLatin1()) {
        case 'C':
            framers[client] = splitter->addClient(client);
            sequencer.connect(client);
            break;
        case 'X':
            sequencer.close(client);
            break;
        case 'S':
        case 'B': {
            const QByteArray &bytes = word.at(0) == QLatin1Char('S') ? small : large;
            const quint64 index = reads[client]++;
            readKind[{ client, index }] = word.left(1);
            Read read = pool.take(client, index, bytes.size());
            framers.at(client)->frame(bytes.constData(), bytes.constData() + bytes.size(), read.framed());
            sequencer.apply(std::move(read));
            break;
        }
        default:
            QFAIL(qPrintable(QLatin1String("unknown step ") + word));
        }
    }
    run();
    QCOMPARE(seen, expand(applied));
}

QTEST_GUILESS_MAIN(TestSequencer)
#include "tst_sequencer.moc"
