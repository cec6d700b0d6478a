// Where the installed receiver listens: the port the system picks for a
// port setting of 0, IPv6 and IPv4 clients, ports already taken and why,
// and --listen, which binds one address alone.
#include "receiverprocess.h"

#include <QRegularExpression>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TestListening : public QObject
{
    Q_OBJECT
private slots:
    void portHeldByAConnection();
    void readyTextNamesBoundPort_data();
    void readyTextNamesBoundPort();
    void clientsOverBothFamilies_data();
    void clientsOverBothFamilies();
    void portTakenFails_data();
    void portTakenFails();
    void ipv6HolderLeavesIPv4();
    void listenOneAddress_data();
    void listenOneAddress();
    void listenFails_data();
    void listenFails();
    void privilegedPortSaysWhy();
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
    QCOMPARE(r.err(), QByteArray("Failed to bind to port ") + QByteArray::number(r.port)
                 + "\nAddress in use: another program listens on this port\n");
    QVERIFY(!r.out().contains("Ready on port"));
}

// A port that a client's connection uses as its own (no listener on it)
// is in use too, and the reason says so rather than naming a listener.
void TestListening::portHeldByAConnection()
{
    if (windowsReceiver())
        QSKIP("Windows tells no listener from a connection here");
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    address.sin_port = htons(peer.serverPort());
    QVERIFY(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const quint16 held = ntohs(address.sin_port);
    ReceiverProcess r;
    r.start({ QStringLiteral("-p"), QString::number(held) }, false);
    QCOMPARE(r.waitExit(), 1);
    ::close(fd);
    QCOMPARE(r.err(), QByteArray("Failed to bind to port ") + QByteArray::number(held)
                 + "\nAddress in use: a connection of another program holds this port\n");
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

// --listen ADDRESS: that address alone takes clients; another address of
// this machine is refused.
void TestListening::listenOneAddress_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("served");
    QTest::addColumn<QString>("refused"); // empty: nothing to try
    QTest::newRow("IPv4 loopback") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1")
                                   << (ipv6Loopback() ? QStringLiteral("::1") : QString());
    QTest::newRow("another IPv4 loopback") << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.2")
                                           << QStringLiteral("127.0.0.1");
    if (ipv6Loopback())
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("::1") << QStringLiteral("127.0.0.1");
    QTest::newRow("every IPv4 address") << QStringLiteral("0.0.0.0") << QStringLiteral("127.0.0.1")
                                        << (ipv6Loopback() ? QStringLiteral("::1") : QString());
}

void TestListening::listenOneAddress()
{
    QFETCH(QString, listen);
    QFETCH(QString, served);
    QFETCH(QString, refused);
    ReceiverProcess r;
    r.start({ QStringLiteral("--listen"), listen });
    QVERIFY2(r.waitReady(), r.err().constData());
    QCOMPARE(readyPort(r.out()), int(r.port));
    if (!refused.isEmpty()) {
        QTcpSocket other;
        other.connectToHost(QHostAddress(refused), r.port);
        QVERIFY(!other.waitForConnected(5000));
        QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);
    }
    QVERIFY(sendTo(QHostAddress(served), r.port, "^CO served\n^"));
    QVERIFY(r.waitReady(2));
    QCOMPARE(r.file(QStringLiteral("orbancov.tio")), QByteArray("CO served\n"));
    QCOMPARE(r.err(), QByteArray());
}

void TestListening::listenFails_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err"); // %1: the port
    QTest::newRow("not an address") << QStringList { QStringLiteral("--listen"), QStringLiteral("localhost") }
                                    << "Option '--listen' argument must be an IPv4 or IPv6 address (got 'localhost')\n";
    QTest::newRow("no argument") << QStringList { QStringLiteral("-o"), QStringLiteral("--listen") }
                                 << "No argument to '--listen' option\n";
    QTest::newRow("twice") << QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                            QStringLiteral("--listen"), QStringLiteral("::1") }
                           << "'--listen' option used more than once\n";
    // A documentation address (RFC 5737) that no machine here has.
    QTest::newRow("no address of this machine")
        << QStringList { QStringLiteral("--listen"), QStringLiteral("192.0.2.1") }
        << "Failed to bind to port %1\nAddress not available: 192.0.2.1 is no address of this machine\n";
}

void TestListening::listenFails()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    ReceiverProcess r;
    r.port = freePort();
    r.start(QStringList { QStringLiteral("-p"), QString::number(r.port) } + args, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromUtf8(r.err()), err.arg(r.port));
    QCOMPARE(r.out(), QByteArray());
}

// A port below 1024 needs privileges: the reason says so. Root has them.
void TestListening::privilegedPortSaysWhy()
{
    if (::geteuid() == 0)
        QSKIP("root may bind any port");
    ReceiverProcess r;
    r.start({ QStringLiteral("-p"), QStringLiteral("1") }, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.err(), QByteArray("Failed to bind to port 1\nPermission denied: a port below 1024 needs administrator rights\n"));
}

QTEST_GUILESS_MAIN(TestListening)
#include "tst_listening.moc"
