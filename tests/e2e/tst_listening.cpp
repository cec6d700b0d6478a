// Where the installed receiver listens: the port the system picks for a
// port setting of 0, IPv6 and IPv4 clients, and ports already taken.
#include "receiverprocess.h"

#include <QRegularExpression>

class TestListening : public QObject
{
    Q_OBJECT
private slots:
    void readyTextNamesBoundPort_data();
    void readyTextNamesBoundPort();
    void clientsOverBothFamilies_data();
    void clientsOverBothFamilies();
    void portTakenFails_data();
    void portTakenFails();
    void ipv6HolderLeavesIPv4();
};

namespace {
// The port number of the first "Ready on port N" line, -1 without one.
int readyPort(const QByteArray &out)
{
    static const QRegularExpression ready(QStringLiteral("^Ready on port (-?\\d+) \\[ASCII \\^ is delimiter\\]$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = ready.match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool ipv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

bool sendTo(const QHostAddress &address, quint16 port, const QByteArray &bytes)
{
    TraceClient client;
    client.socket.connectToHost(address, port);
    if (!client.socket.waitForConnected(10000) || !client.send(bytes))
        return false;
    client.close();
    return true;
}
}

// A port setting of 0 lets the system choose; the ready text then names the
// port bound, so a script can read where to send. (A number outside 0 to
// 65535 is a bind failure: tst_cli.)
void TestListening::readyTextNamesBoundPort_data()
{
    QTest::addColumn<QString>("word");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("zero with a sign and leading zeros") << QStringLiteral("-000");
}

void TestListening::readyTextNamesBoundPort()
{
    QFETCH(QString, word);
    ReceiverProcess r;
    r.start({ QStringLiteral("-p"), word, QStringLiteral("-o"), QStringLiteral("-s") }, false);
    QVERIFY2(r.waitReady(), r.err().constData());
    const int port = readyPort(r.out());
    QVERIFY2(port > 0 && port <= 0xFFFF, r.out().constData());
    QVERIFY(sendTo(QHostAddress::LocalHost, quint16(port), "^A1 over a chosen port\nAC traced\n^"));
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("A1 over a chosen port\n"));
    QCOMPARE(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC traced\n"));
    QVERIFY(r.file(QStringLiteral("duzodi.log")).startsWith("#1 blocks have been written into the RIO file\n"));
    // The second ready text, after the close, names the same port.
    QCOMPARE(r.out().count(QByteArray("Ready on port ") + QByteArray::number(port) + " "), 2);
}

void TestListening::clientsOverBothFamilies_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("prefix"); // written before the port number
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << QString();
    QTest::newRow("IPv6") << QStringLiteral("::1") << QString();
    // The ready text names the number, not the word typed.
    QTest::newRow("IPv6, port with a sign and a leading zero") << QStringLiteral("::1") << QStringLiteral("+0");
    QTest::newRow("IPv4, port with a sign and a leading zero") << QStringLiteral("127.0.0.1") << QStringLiteral("+0");
}

void TestListening::clientsOverBothFamilies()
{
    QFETCH(QString, address);
    QFETCH(QString, prefix);
    const QHostAddress host(address);
    if (host.protocol() == QAbstractSocket::IPv6Protocol && !ipv6Loopback())
        QSKIP("this host has no IPv6 loopback");
    ReceiverProcess r;
    int setting = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        r.port = freePort();
        setting = int(r.port);
        r.start({ QStringLiteral("-p"), prefix + QString::number(setting) }, false);
        if (r.waitReady())
            break;
        r.waitExit(5000);
    }
    QCOMPARE(readyPort(r.out()), setting);
    // Both families in one run: the one under test first, then the other.
    // Coverage lines: their file is kept across connections.
    QVERIFY(sendTo(host, r.port, "^CO first\n^"));
    QVERIFY(r.waitReady(2));
    const QHostAddress other = host.protocol() == QAbstractSocket::IPv6Protocol || !ipv6Loopback()
        ? QHostAddress(QHostAddress::LocalHost)
        : QHostAddress(QHostAddress::LocalHostIPv6);
    QVERIFY(sendTo(other, r.port, "^CO second\n^"));
    QVERIFY(r.waitReady(3));
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("CO first\nCO second\n"));
    QCOMPARE(r.out().count("Connected\n"), 2);
}

// A port held by another program, over either family, is a bind failure
// with its message, naming the setting.
void TestListening::portTakenFails_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("held on IPv4 any") << QStringLiteral("0.0.0.0");
    QTest::newRow("held on IPv4 loopback") << QStringLiteral("127.0.0.1");
}

void TestListening::portTakenFails()
{
    QFETCH(QString, holder);
    const QHostAddress address(holder);
    QTcpServer taken;
    QVERIFY(taken.listen(address, 0));
    ReceiverProcess r;
    r.port = taken.serverPort();
    r.start({ QStringLiteral("-p"), QString::number(r.port) }, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.err(), QByteArray("Failed to bind to port ") + QByteArray::number(r.port) + "\n");
    QVERIFY(!r.out().contains("Ready on port"));
}

// A port held on IPv6 alone leaves the receiver its IPv4 side: it listens
// there, as on a host without IPv6, and serves IPv4 clients.
void TestListening::ipv6HolderLeavesIPv4()
{
    if (!ipv6Loopback())
        QSKIP("this host has no IPv6");
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::AnyIPv6, 0));
    ReceiverProcess r;
    r.port = taken.serverPort();
    r.start({ QStringLiteral("-p"), QString::number(r.port) }, false);
    QVERIFY2(r.waitReady(), r.err().constData());
    QCOMPARE(readyPort(r.out()), int(r.port));
    QVERIFY(sendTo(QHostAddress::LocalHost, r.port, "^CO over IPv4\n^"));
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("CO over IPv4\n"));
    QVERIFY(r.err().isEmpty());
}

QTEST_GUILESS_MAIN(TestListening)
#include "tst_listening.moc"
