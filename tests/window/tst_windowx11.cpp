// The installed binary on a private X server (Xvfb), seen and handled as a
// window manager would: the caption with and without the French texts, the
// window at the top-left corner with the skin's fixed size, closing it ends
// with status 0, and a fatal box ends with status 1 however it is closed.
#include "receiverprocess.h"
#include "xsession.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An X server of our own on a display number it picks itself.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // With -displayfd the server writes its number once it takes clients.
        m_process.start(xvfb, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp") });
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        if (out.contains('\n'))
            m_name = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    }
    ~VirtualDisplay()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // ":n", or empty when no server could be started.
    QString name() const { return m_name; }

private:
    QProcess m_process;
    QString m_name;
};

// The receiver's shown windows once there are any; empty if none came or
// the receiver ended first.
QList<XSession::Window> waitForWindows(XSession &x, ReceiverProcess &r)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && r.process.state() == QProcess::Running) {
        const QList<XSession::Window> windows = x.shownWindowsOf(r.process.processId());
        if (!windows.isEmpty())
            return windows;
        r.process.waitForFinished(50);
    }
    return {};
}

// Every core busy while it lives, as on a CI machine running jobs side by
// side: a start's steps then take long enough for the server's reset to
// fall between them.
class BusyCores
{
public:
    BusyCores()
    {
        for (int i = 0; i < QThread::idealThreadCount(); ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) { }
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

// A key of the desktop entry the package installs; null when it has none.
QString desktopEntryValue(const char *key)
{
    QFile entry(QStringLiteral(DUZODI_SOURCE_DIR "/packaging/com.corvane.duzodi.desktop"));
    if (!entry.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return QString();
}

QSize skinSize()
{
    return QImage(stageDir() + QStringLiteral("/lib/pixmap/duzodi_skin_1.png")).size();
}

// An installation like the installed one but with an empty locale folder.
bool makeUntranslatedInstall(const QString &root)
{
    QDir dir(root);
    if (!dir.mkpath(QStringLiteral("lib/locale")) || !dir.mkpath(QStringLiteral("lib/pixmap")))
        return false;
    for (const char *name : { "duzodi_skin_1.png", "duzodi_kalpa_logo.png" })
        if (!QFile::copy(stageDir() + QStringLiteral("/lib/pixmap/") + QLatin1String(name),
                         dir.filePath(QStringLiteral("lib/pixmap/")) + QLatin1String(name)))
            return false;
    return true;
}

} // namespace

class TestWindowX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void captionPlaceAndClose_data();
    void captionPlaceAndClose();
    void closeWithAClientConnected();
    void fatalBoxEndsWithStatus1_data();
    void fatalBoxEndsWithStatus1();
    void oneShotEndsUnderAnOpenBox();
    void startsAgainAndAgainOnAResettingServer();

private:
    // Starts the receiver on the display with the installation and the
    // language given.
    void startOnDisplay(ReceiverProcess &r, const QStringList &arguments, const QString &lang,
                        const QString &install = QString(), bool usePort = true);

    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<XSession> m_x;
};

void TestWindowX11::initTestCase()
{
    QVERIFY2(!stageDir().isEmpty(), "DUZODI_STAGE names the installed tree");
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed (scripts/setup --tests installs it)");
    QVERIFY(skinSize().isValid());
}

void TestWindowX11::init()
{
    m_display = std::make_unique<VirtualDisplay>();
    QVERIFY2(!m_display->name().isEmpty(), "Xvfb started and told its display");
    m_x = std::make_unique<XSession>(m_display->name());
    QVERIFY(m_x->isOpen());
}

void TestWindowX11::cleanup()
{
    m_x.reset();
    m_display.reset();
}

void TestWindowX11::startOnDisplay(ReceiverProcess &r, const QStringList &arguments, const QString &lang,
                                   const QString &install, bool usePort)
{
    r.setEnv(QStringLiteral("DISPLAY"), m_display->name());
    r.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    r.setEnv(QStringLiteral("LANG"), lang);
    if (!install.isEmpty())
        r.setEnv(QStringLiteral("ZIVOVIVI"), install);
    r.start(arguments, usePort);
}

void TestWindowX11::captionPlaceAndClose_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("translationFiles");
    QTest::addColumn<QString>("caption");
    QTest::newRow("English") << "C.UTF-8" << true << QStringLiteral("Corvane  Kalpa - Trace Receiver");
    QTest::newRow("French") << "fr_FR.UTF-8" << true << QStringLiteral("Corvane  Kalpa - Récepteur de traces");
    QTest::newRow("French without translation files")
        << "fr_FR.UTF-8" << false << QStringLiteral("Corvane  Kalpa - Trace Receiver");
}

void TestWindowX11::captionPlaceAndClose()
{
    QFETCH(QString, lang);
    QFETCH(bool, translationFiles);
    QFETCH(QString, caption);
    QTemporaryDir install;
    if (!translationFiles)
        QVERIFY(makeUntranslatedInstall(install.path()));
    ReceiverProcess r;
    startOnDisplay(r, {}, lang, translationFiles ? QString() : install.path());
    const QList<XSession::Window> windows = waitForWindows(*m_x, r);
    QCOMPARE(windows.size(), 1);
    const XSession::Window window = windows.first();

    QCOMPARE(m_x->title(window), caption);
    // A dock matches the window with its desktop entry by this class.
    QCOMPARE(m_x->windowClass(window), desktopEntryValue("StartupWMClass"));
    QCOMPARE(m_x->geometry(window), QRect(QPoint(0, 0), skinSize()));
    // A window manager would offer no other size.
    QCOMPARE(m_x->minimumSize(window), skinSize());
    QCOMPARE(m_x->maximumSize(window), skinSize());

    QVERIFY(m_x->requestClose(window));
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.err(), QByteArray());
    QCOMPARE(r.out(), QByteArray());
}

// A client still connected does not keep the window from closing, and what
// it sent is in its files.
void TestWindowX11::closeWithAClientConnected()
{
    ReceiverProcess r;
    startOnDisplay(r, {}, QStringLiteral("C.UTF-8"));
    const QList<XSession::Window> windows = waitForWindows(*m_x, r);
    QCOMPARE(windows.size(), 1);
    TraceClient client;
    QVERIFY(client.connectTo(r.port));
    QVERIFY(client.send("^XX result\n^^AC trace\n^"));
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("tracer.tdf")), QByteArray("AC trace\n"), 20000);

    QVERIFY(m_x->requestClose(windows.first()));
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.file(QStringLiteral("testing.rio")), QByteArray("XX result\n"));
    QCOMPARE(r.err(), QByteArray());
}

void TestWindowX11::fatalBoxEndsWithStatus1_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("skinMissing");
    QTest::newRow("option error") << QStringList { QStringLiteral("-p"), QStringLiteral("x") } << false;
    QTest::newRow("skin missing") << QStringList {} << true;
}

// The box is titled with the caption; closing it as a window manager does
// ends the receiver with status 1, and nothing goes to the standard streams.
void TestWindowX11::fatalBoxEndsWithStatus1()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, skinMissing);
    QTemporaryDir install;
    if (skinMissing) {
        QVERIFY(makeUntranslatedInstall(install.path()));
        QVERIFY(QFile::remove(install.filePath(QStringLiteral("lib/pixmap/duzodi_skin_1.png"))));
    }
    ReceiverProcess r;
    startOnDisplay(r, arguments, QStringLiteral("C.UTF-8"), skinMissing ? install.path() : QString(),
                   skinMissing);
    const QList<XSession::Window> windows = waitForWindows(*m_x, r);
    QCOMPARE(windows.size(), 1);
    QCOMPARE(m_x->title(windows.first()), QStringLiteral("Corvane  Kalpa - Trace Receiver"));
    QVERIFY(m_x->requestClose(windows.first()));
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.err(), QByteArray());
    QCOMPARE(r.out(), QByteArray());
}

// A click on the logo opens the usage box; the one-shot end still comes
// while it is open, with status 0.
void TestWindowX11::oneShotEndsUnderAnOpenBox()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        QSKIP("xdotool is not installed (scripts/setup --tests installs it)");
    ReceiverProcess r;
    startOnDisplay(r, { QStringLiteral("-o") }, QStringLiteral("C.UTF-8"));
    const QList<XSession::Window> windows = waitForWindows(*m_x, r);
    QCOMPARE(windows.size(), 1);
    TraceClient client;
    QVERIFY(client.connectTo(r.port));
    QVERIFY(client.send("^XX result\n^"));
    QTRY_COMPARE_WITH_TIMEOUT(r.file(QStringLiteral("testing.rio")), QByteArray("XX result\n"), 20000);

    QProcess click;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display->name());
    click.setProcessEnvironment(env);
    click.start(xdotool, { QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("80"),
                           QStringLiteral("280"), QStringLiteral("click"), QStringLiteral("1") });
    QVERIFY(click.waitForFinished(20000));
    QCOMPARE(click.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_x->shownWindowsOf(r.process.processId()).size(), 2, 20000);
    for (XSession::Window window : m_x->shownWindowsOf(r.process.processId()))
        QCOMPARE(m_x->title(window), QStringLiteral("Corvane  Kalpa - Trace Receiver"));

    client.close();
    QCOMPARE(r.waitExit(), 0);
    QCOMPARE(r.err(), QByteArray());
}

// Xvfb without -noreset resets whenever its last client leaves. With no
// other client on the display, each receiver's start follows the last one's
// end and its own display check: the window must come every time, never
// Qt's abort on a connection that landed in a reset.
void TestWindowX11::startsAgainAndAgainOnAResettingServer()
{
    m_x.reset();
    const BusyCores busy;
    for (int round = 1; round <= 40; ++round) {
        ReceiverProcess r;
        startOnDisplay(r, {}, QStringLiteral("C.UTF-8"));
        const QDeadlineTimer deadline(20000);
        bool listening = false;
        while (!listening && !deadline.hasExpired() && r.process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, r.port);
            listening = probe.waitForConnected(1000);
            if (!listening)
                r.process.waitForFinished(20);
        }
        QVERIFY2(listening, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(r.err()))));
        r.process.terminate();
        QCOMPARE(r.waitExit(), 0);
        QVERIFY2(!r.err().contains("display"), r.err().constData());
    }
}

QTEST_MAIN(TestWindowX11)
#include "tst_windowx11.moc"
