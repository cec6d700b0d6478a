// The receiver's start-up and command line, through the installed binary.
#include "receiverprocess.h"

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void startupErrors_data();
    void startupErrors();
    void emptyLocaleDirectoryStarts();
    void help_data();
    void help();
    void optionErrors_data();
    void optionErrors();
    void optionErrorBeforeAnySocket();
    void readyText_data();
    void readyText();
    void portAbove65535ListensOnLowBits();
    void bindFailure_data();
    void bindFailure();
    void frenchTexts();
};

namespace {
const char *const englishUsage =
    "Corvane KalpaWorks - Trace Receiver \n"
    "Receives execution traces on a socket port (default is 7777).\n"
    "Traces are delimited by one byte (default is 94 that is ASCII ^).\n"
    "\n"
    "Usage: duzodi [options] [files]\n"
    "  where options are:\n"
    "      -p|--port <decimal-port-number>: default is 7777\n"
    "      -d|--delimiter <decimal-value-of-delimiter-byte>: default is 94 (ASCII ^)\n"
    "      -o|--oneshot: to exit when first client closes\n"
    "      -h|--help: this help\n"
    "      -s|--status [<status-file>]: to write the status file when the connection closes, default file is "
    "duzodi.log\n"
    "  and files are dynamic files where traces are to be split\n"
    "  defaults file names are:\n"
    "      testing.rio for Testing Tool datas\n"
    "      zorbalt.tpf for Memory Profiling datas\n"
    "      pellixlt.tqf for Performance Profiling datas\n"
    "      orbancov.tio for Code Coverage datas\n"
    "      tracer.tdf for Runtime Tracing datas\n"
    "\n"
    "Examples:\n"
    "> duzodi\n"
    "> duzodi --port 7778 --delimiter 95 -o c:\\temp\\coverage.tio c:\\temp\\trace.tdf c:\\temp\\results.spt\n";
}

void TestCli::startupErrors_data()
{
    QTest::addColumn<QString>("zivovivi"); // "<unset>" for none
    QTest::addColumn<QString>("expected"); // %1: the temporary directory
    QTest::newRow("unset") << "<unset>" << "Fatal Error: please setup ZIVOVIVI environment variable.\n";
    QTest::newRow("empty") << "" << "Fatal Error: please setup ZIVOVIVI environment variable.\n";
    QTest::newRow("no locale directory") << "%1" << "Fatal Error: directory doesn't exist '%1/lib/locale'\n";
    QTest::newRow("trailing separator") << "%1/" << "Fatal Error: directory doesn't exist '%1//lib/locale'\n";
}

void TestCli::startupErrors()
{
    QFETCH(QString, zivovivi);
    QFETCH(QString, expected);
    ReceiverProcess r;
    if (zivovivi == QLatin1String("<unset>"))
        r.unsetEnv(QStringLiteral("ZIVOVIVI"));
    else
        r.setEnv(QStringLiteral("ZIVOVIVI"), zivovivi.arg(r.dir.path()));
    r.start({});
    QCOMPARE(r.waitExit(), 1);
    if (windowsReceiver()) // the installation tree's folders are joined with backslashes there
        expected.replace(QLatin1String("/lib/locale"), QLatin1String("\\lib\\locale"));
    QCOMPARE(QString::fromLocal8Bit(r.err()), expected.arg(r.dir.path()));
    QCOMPARE(r.out(), QByteArray());
}

// No translation file at all is no error: the texts stay English.
void TestCli::emptyLocaleDirectoryStarts()
{
    ReceiverProcess r;
    QTemporaryDir install;
    QVERIFY(QDir(install.path()).mkpath(QStringLiteral("lib/locale")));
    QVERIFY(QDir(install.path()).mkpath(QStringLiteral("lib/pixmap")));
    for (const char *name : { "duzodi_skin_1.png", "duzodi_kalpa_logo.png" })
        QVERIFY(QFile::copy(stageDir() + QStringLiteral("/lib/pixmap/") + QLatin1String(name),
                            install.filePath(QStringLiteral("lib/pixmap/")) + QLatin1String(name)));
    r.setEnv(QStringLiteral("ZIVOVIVI"), install.path());
    r.setEnv(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    r.start({ QStringLiteral("-d"), QStringLiteral("95") });
    QVERIFY(r.waitReady());
    QCOMPARE(r.out(), QStringLiteral("Ready on port %1 [ASCII _ is delimiter]\n").arg(r.port).toUtf8());
}

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") };
    QTest::newRow("-h") << QStringList { QStringLiteral("-h") };
    QTest::newRow("after other options") << QStringList { QStringLiteral("-o"), QStringLiteral("-s"), QStringLiteral("x.log"), QStringLiteral("a.rio"), QStringLiteral("--help") };
    QTest::newRow("later words never looked at") << QStringList { QStringLiteral("-h"), QStringLiteral("-p") };
    QTest::newRow("later repeated option never looked at") << QStringList { QStringLiteral("--help"), QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-d"), QStringLiteral("2") };
}

void TestCli::help()
{
    QFETCH(QStringList, args);
    ReceiverProcess r;
    r.start(args, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.out(), QByteArray(englishUsage));
    QCOMPARE(r.err(), QByteArray());
}

void TestCli::optionErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("port last") << QStringList { QStringLiteral("-p") } << "No argument to '--port' option\n";
    QTest::newRow("long port last") << QStringList { QStringLiteral("-o"), QStringLiteral("--port") } << "No argument to '--port' option\n";
    QTest::newRow("port not a number") << QStringList { QStringLiteral("-p"), QStringLiteral("12ab") }
                                       << "Option '--port' argument must be a decimal number (got '12ab')\n";
    QTest::newRow("port empty word") << QStringList { QStringLiteral("-p"), QStringLiteral("") }
                                     << "Option '--port' argument must be a decimal number (got '')\n";
    QTest::newRow("port takes a dash word") << QStringList { QStringLiteral("-p"), QStringLiteral("-o") }
                                            << "Option '--port' argument must be a decimal number (got '-o')\n";
    QTest::newRow("port out of range")
        << QStringList { QStringLiteral("-p"), QStringLiteral("2147483648") }
        << "Option '--port' argument must be a decimal number (got '2147483648')\n";
    QTest::newRow("port twice") << QStringList { QStringLiteral("-p"), QStringLiteral("7001"), QStringLiteral("--port"), QStringLiteral("7002") }
                                << "'--port' option used more than once\n";
    QTest::newRow("port twice before a missing argument")
        << QStringList { QStringLiteral("-p"), QStringLiteral("1"), QStringLiteral("-p") } << "'--port' option used more than once\n";
    QTest::newRow("delimiter last") << QStringList { QStringLiteral("-d") } << "No argument to '--delimiter' option\n";
    QTest::newRow("delimiter hexadecimal")
        << QStringList { QStringLiteral("-d"), QStringLiteral("0x5e") } << "Option '--delimiter' argument must be a decimal number (got '0x5e')\n";
    QTest::newRow("delimiter twice") << QStringList { QStringLiteral("--delimiter"), QStringLiteral("1"), QStringLiteral("-d"), QStringLiteral("1") }
                                     << "'--delimiter' option used more than once\n";
    QTest::newRow("first error from the left wins")
        << QStringList { QStringLiteral("-d"), QStringLiteral("x"), QStringLiteral("-p") } << "Option '--delimiter' argument must be a decimal number (got 'x')\n";
    QTest::newRow("error before help") << QStringList { QStringLiteral("-p"), QStringLiteral("q"), QStringLiteral("--help") }
                                       << "Option '--port' argument must be a decimal number (got 'q')\n";
}

void TestCli::optionErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    ReceiverProcess r;
    r.start(args, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromLocal8Bit(r.err()), expected);
    QCOMPARE(r.out(), QByteArray());
}

// The options are read before the port is bound: a busy port is not reported
// when an option is wrong.
void TestCli::optionErrorBeforeAnySocket()
{
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    ReceiverProcess r;
    r.start({ QStringLiteral("-p"), QString::number(busy.serverPort()), QStringLiteral("-d"), QStringLiteral("z") },
            false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.err(), QByteArray("Option '--delimiter' argument must be a decimal number (got 'z')\n"));
}

void TestCli::readyText_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("delimiterText");
    QTest::newRow("defaults") << QStringList {} << "^";
    QTest::newRow("delimiter 95") << QStringList { QStringLiteral("-d"), QStringLiteral("95") } << "_";
    QTest::newRow("delimiter 300 is a comma") << QStringList { QStringLiteral("--delimiter"), QStringLiteral("300") } << ",";
    QTest::newRow("delimiter -1 is 255") << QStringList { QStringLiteral("-d"), QStringLiteral("-1") } << QString(QChar(0xFF));
    QTest::newRow("delimiter +65") << QStringList { QStringLiteral("-d"), QStringLiteral("+65") } << "A";
    QTest::newRow("status and files") << QStringList { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("-o"), QStringLiteral("-s"), QStringLiteral("x.rio"), QStringLiteral("a.TDF"), QStringLiteral("bad.tdfx") } << "^";
}

void TestCli::readyText()
{
    QFETCH(QStringList, args);
    QFETCH(QString, delimiterText);
    ReceiverProcess r;
    r.start(args);
    QVERIFY(r.waitReady());
    QCOMPARE(receiverText(r.out()),
             QStringLiteral("Ready on port %1 [ASCII %2 is delimiter]\n").arg(r.port).arg(delimiterText));
}

void TestCli::portAbove65535ListensOnLowBits()
{
    const quint16 low = freePort();
    const int setting = 65536 + low;
    ReceiverProcess r;
    r.start({ QStringLiteral("--port"), QString::number(setting) }, false);
    QVERIFY(r.waitReady());
    QCOMPARE(receiverText(r.out()), QStringLiteral("Ready on port %1 [ASCII ^ is delimiter]\n").arg(setting));
    TraceClient client;
    QVERIFY(client.connectTo(low));
    QVERIFY(r.waitForLines("Connected", 1));
}

void TestCli::bindFailure_data()
{
    QTest::addColumn<int>("offset");
    QTest::newRow("port in use") << 0;
    QTest::newRow("message names the full setting") << 65536;
}

void TestCli::bindFailure()
{
    QFETCH(int, offset);
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    const int setting = busy.serverPort() + offset;
    ReceiverProcess r;
    r.start({ QStringLiteral("-p"), QString::number(setting) }, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromLocal8Bit(r.err()), QStringLiteral("Failed to bind to port %1\n").arg(setting));
    QCOMPARE(r.out(), QByteArray());
}

void TestCli::frenchTexts()
{
    {
        ReceiverProcess r;
        r.setEnv(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
        r.start({});
        QVERIFY(r.waitForLines(receiverBytes(QStringLiteral("Prêt sur le port")), 1));
        QCOMPARE(receiverText(r.out()),
                 QStringLiteral("Prêt sur le port %1 [délimiteur : ASCII ^]\n").arg(r.port));
        TraceClient client;
        QVERIFY(client.connectTo(r.port));
        QVERIFY(r.waitForLines(receiverBytes(QStringLiteral("Connecté")), 1));
    }
    {
        ReceiverProcess r;
        r.setEnv(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
        r.start({ QStringLiteral("--help") }, false);
        QCOMPARE(r.waitExit(), 1);
        const QString usage = receiverText(r.out());
        QVERIFY2(usage.startsWith(QStringLiteral("Corvane KalpaWorks - Récepteur de traces \nReçoit des traces")),
                 qPrintable(usage));
        // Every row name reads right after the template, vowel or not.
        QVERIFY(usage.contains(QStringLiteral("      testing.rio : données de type « Outil de test »\n")));
        QVERIFY(usage.contains(QStringLiteral("      pellixlt.tqf : données de type « Profilage des temps »\n")));
        QVERIFY(usage.contains(QStringLiteral("      tracer.tdf : données de type « Traçage d'exécution »\n")));
        QVERIFY(usage.contains(QStringLiteral("<numéro-de-port>")));
    }
    {
        ReceiverProcess r;
        r.setEnv(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
        r.start({ QStringLiteral("-p") }, false);
        QCOMPARE(r.waitExit(), 1);
        QCOMPARE(receiverText(r.err()), QStringLiteral("Aucun argument pour l'option '--port'\n"));
    }
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
