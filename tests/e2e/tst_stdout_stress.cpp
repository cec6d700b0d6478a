// Thousands of connections while the receiver's standard output is a pipe
// that nobody reads: the announcements that do not fit are dropped, and
// every connection is served and every line written.
#include "streamsupport.h"

class TestStdoutStress : public QObject
{
    Q_OBJECT
private slots:
    void unreadPipeServesEveryConnection();
};

void TestStdoutStress::unreadPipeServesEveryConnection()
{
    ReceiverProcess r;
    OutputPipe pipe;
    QVERIFY(pipe.fds[0] >= 0);
    pipe.attach(r.process);
    r.port = freePort();
    r.start({ QStringLiteral("-p"), QString::number(r.port) }, false);
    pipe.closeWrite();
    QVERIFY2(waitListening(r.process, r.port), r.err().constData());
    const int connections = 5000;
    QByteArray want;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < connections; ++i) {
        // The TIO file grows over connections (the RIO file is new for each).
        const QByteArray line = "CO " + QByteArray::number(i) + "\n";
        QVERIFY2(sendConnection(r.port, "^" + line + "^"), QByteArray::number(i).constData());
        want += line;
    }
    QVERIFY2(waitForContent(r.path(QStringLiteral("orbancov.tio")), want, 60000),
             r.file(QStringLiteral("orbancov.tio")).right(40).constData());
    qInfo("%d connections served in %lld ms", connections, clock.elapsed());
    QCOMPARE(r.process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestStdoutStress)
#include "tst_stdout_stress.moc"
