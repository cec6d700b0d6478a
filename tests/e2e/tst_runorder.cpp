// Runs of a tool chain one after the other, each connecting, sending and
// closing before the next connects, while other clients stay connected and
// idle: every run's lines come after the last run's, and each run's first
// RIO line finds the last run ended, so its stale file goes, however many
// clients are connected and however much the last run sent.
#include "receiverprocess.h"

#include <QRegularExpression>

#include <vector>

#include <linux/sockios.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A plain socket, so hundreds of idle clients cost nothing but descriptors.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool isConnected() const { return m_fd >= 0; }
    bool send(const QByteArray &bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // Closes at once, as a tool chain's run ends: its few bytes and its end
    // are in the receiver's socket before the next run can connect.
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }
    // Closes the sending side and waits until the receiver's system has
    // acknowledged every byte and the end: they are all in its socket.
    bool shutDownAcknowledged()
    {
        if (::shutdown(m_fd, SHUT_WR) != 0)
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            tcp_info info = {};
            socklen_t size = sizeof info;
            int unsent = 0;
            if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && ::ioctl(m_fd, SIOCOUTQ, &unsent) == 0
                && unsent == 0 && (info.tcpi_state == TCP_FIN_WAIT2 || info.tcpi_state == TCP_CLOSE
                                   || info.tcpi_state == TCP_TIME_WAIT))
                return true;
            // No sleep: the next run connects as soon as the system allows,
            // as a tool chain's next run does.
            ::sched_yield();
        }
        return false;
    }

private:
    int m_fd = -1;
};

int records(const ReceiverProcess &r)
{
    return int(r.file(QStringLiteral("duzodi.log")).count("RIO file\n"));
}

} // namespace

class TestRunOrder : public QObject
{
    Q_OBJECT
private slots:
    void successiveRunsStayInOrder_data();
    void successiveRunsStayInOrder();
};

void TestRunOrder::successiveRunsStayInOrder_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("firstRunBytes");
    QTest::newRow("3 idle clients") << 3 << 30 << 0;
    QTest::newRow("40 idle clients") << 40 << 30 << 0;
    QTest::newRow("300 idle clients") << 300 << 30 << 0;
    QTest::newRow("3 idle clients, a first run of 10 MB") << 3 << 6 << 10 * 1000 * 1000;
    QTest::newRow("40 idle clients, a first run of 10 MB") << 40 << 6 << 10 * 1000 * 1000;
}

void TestRunOrder::successiveRunsStayInOrder()
{
    QFETCH(int, idle);
    QFETCH(int, runs);
    QFETCH(int, firstRunBytes);
    ReceiverProcess r;
    r.start({ QStringLiteral("-s") });
    QVERIFY(r.waitReady());

    std::vector<std::unique_ptr<RawClient>> idlers;
    for (int i = 0; i < idle; ++i) {
        idlers.push_back(std::make_unique<RawClient>(r.port));
        QVERIFY(idlers.back()->isConnected());
    }

    QByteArray big;
    if (firstRunBytes > 0) {
        big = "^";
        for (int i = 0; big.size() < firstRunBytes; ++i)
            big += "CO big " + QByteArray::number(i).rightJustified(9, '0') + " of the first run\n";
        big += "^";
    }
    QByteArray expectedTio;
    for (int i = 0; i < runs; ++i) {
        const QByteArray n = QByteArray::number(i);
        RawClient run(r.port);
        QVERIFY(run.isConnected());
        QByteArray bytes = "^A1 run " + n + "\n^^CO run " + n + "\n^";
        if (i == 0 && !big.isEmpty()) {
            bytes = "^A1 run 0\n^" + big;
            expectedTio += big.mid(1, big.size() - 2);
        } else {
            expectedTio += "CO run " + n + "\n";
        }
        QVERIFY(run.send(bytes));
        if (i == 0 && !big.isEmpty())
            QVERIFY(run.shutDownAcknowledged());
        else
            run.close();
    }
    QTRY_COMPARE_WITH_TIMEOUT(records(r), runs, 30000);

    const QByteArray tio = r.file(QStringLiteral("orbancov.tio"));
    if (tio != expectedTio) {
        // Which runs came out of order, in the order they came.
        QByteArrayList seen;
        for (const QByteArray &line : tio.split('\n')) {
            if (line.startsWith("CO run "))
                seen += line.mid(7);
        }
        QFAIL(qPrintable(QStringLiteral("runs in the TIO file: %1 (%2 of %3 bytes)")
                             .arg(QString::fromLatin1(seen.join(' ')))
                             .arg(tio.size())
                             .arg(expectedTio.size())));
    }
    QCOMPARE(r.file(QStringLiteral("testing.rio")), "A1 run " + QByteArray::number(runs - 1) + "\n");

    idlers.clear();
    QVERIFY(r.waitReady(2));
    QTRY_COMPARE_WITH_TIMEOUT(records(r), runs + idle, 30000);
}

QTEST_GUILESS_MAIN(TestRunOrder)
#include "tst_runorder.moc"
