// The receiver's start-up and command line, through the installed binary.
#include "receiverprocess.h"

using namespace Qt::StringLiterals;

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
    void portOutsideTcpRange_data();
    void portOutsideTcpRange();
    void version_data();
    void version();
    void bindFailure_data();
    void bindFailure();
    void frenchTexts();
    void informationWithoutInstallation_data();
    void informationWithoutInstallation();
    void portFile_data();
    void portFile();
    void portFileRefused_data();
    void portFileRefused();
    void ignoredWords_data();
    void ignoredWords();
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
    "> duzodi --port 7778 --delimiter 95 -o c:\\temp\\coverage.tio c:\\temp\\trace.tdf c:\\temp\\results.spt\n"
    "\n"
    "More options:\n"
    "      -V|--version: the name and version, then exit status 0\n"
    "      --port-file <file>: write the port number and a line feed to <file> once listening\n"
    "      --listen <address>: listen on this IPv4 or IPv6 address alone, default is every local address\n"
    "      --quiet: no progress line and no summary on standard error\n"
    "Exit status 3: a run that lost lines or status records (summary on standard error).\n";

// The line after a start-up error: the installation tree the program lies in.
QString installationHint()
{
    if (windowsReceiver())
        return u"Set ZIVOVIVI to the receiver's installation folder, the one that holds lib\\locale: here ZIVOVIVI="_s;
    return u"Set ZIVOVIVI to the receiver's installation folder, the one that holds lib/locale: here ZIVOVIVI=%1\n"_s
        .arg(QFileInfo(QFileInfo(receiverBinary()).canonicalPath() + u"/.."_s).canonicalFilePath());
}
}

void TestCli::startupErrors_data()
{
    QTest::addColumn<QString>("zivovivi"); // "<unset>" for none
    QTest::addColumn<QString>("expected"); // %1: the temporary directory
    // Each followed by the hint of what to set ZIVOVIVI to.
    QTest::newRow("unset") << "<unset>" << "Fatal Error: please setup ZIVOVIVI environment variable.\n";
    QTest::newRow("empty") << "" << "Fatal Error: please setup ZIVOVIVI environment variable.\n";
    // The temporary directory exists but is empty, so it is the missing lib/locale below it that
    // is reported.
    QTest::newRow("no locale directory") << "%1" << "Fatal Error: directory doesn't exist '%1/lib/locale'\n";
    // The value is joined as it stands: a trailing slash shows up as a double one in the message.
    QTest::newRow("trailing separator") << "%1/" << "Fatal Error: directory doesn't exist '%1//lib/locale'\n";
}

void TestCli::startupErrors()
{
    QFETCH(QString, zivovivi);
    QFETCH(QString, expected);
    ReceiverProcess r;
    if (zivovivi == QLatin1String("<unset>"))
        r.unsetEnv(u"ZIVOVIVI"_s);
    else
        r.setEnv(u"ZIVOVIVI"_s, zivovivi.arg(r.dir.path()));
    r.start({});
    QCOMPARE(r.waitExit(), 1);
    if (windowsReceiver()) // the installation tree's folders are joined with backslashes there
        expected.replace(QLatin1String("/lib/locale"), QLatin1String("\\lib\\locale"));
    const QString err = QString::fromLocal8Bit(r.err());
    QVERIFY2(err.startsWith(expected.arg(r.dir.path()) + installationHint()), qPrintable(err));
    if (!windowsReceiver())
        QCOMPARE(err, expected.arg(r.dir.path()) + installationHint());
    QCOMPARE(r.out(), QByteArray());
}

// No translation file at all is no error: the texts stay English.
void TestCli::emptyLocaleDirectoryStarts()
{
    ReceiverProcess r;
    QTemporaryDir install;
    // The directory has to exist even though it stays empty: startupErrors shows that a missing
    // one ends the program.
    QVERIFY(QDir(install.path()).mkpath(u"lib/locale"_s));
    QVERIFY(QDir(install.path()).mkpath(u"lib/pixmap"_s));
    // The window's images; the program without a window has none.
    const QStringList images = headlessReceiver()
        ? QStringList()
        : QStringList { u"duzodi_skin_1.png"_s, u"duzodi_kalpa_logo.png"_s };
    for (const QString &name : images)
        QVERIFY(QFile::copy(stageDir() + u"/lib/pixmap/"_s + name, install.filePath(u"lib/pixmap/"_s) + name));
    r.setEnv(u"ZIVOVIVI"_s, install.path());
    // ReceiverProcess sets LANG to C.UTF-8, under which English would prove nothing. Asking for
    // French makes the English text below a real fallback.
    r.setEnv(u"LANG"_s, u"fr_FR.UTF-8"_s);
    r.start({ u"-d"_s, u"95"_s });
    // waitReady looks for the English prefix, so a translated ready line would already fail here
    // by timing out.
    QVERIFY(r.waitReady());
    QCOMPARE(r.out(), u"Ready on port %1 [ASCII _ is delimiter]\n"_s.arg(r.port).toUtf8());
}

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList { u"--help"_s };
    QTest::newRow("-h") << QStringList { u"-h"_s };
    QTest::newRow("after other options") << QStringList { u"-o"_s, u"-s"_s, u"x.log"_s, u"a.rio"_s, u"--help"_s };
    // A -p without its number is an error when it is read (see optionErrors), so getting the usage
    // text shows that reading stops at -h.
    QTest::newRow("later words never looked at") << QStringList { u"-h"_s, u"-p"_s };
    QTest::newRow("later repeated option never looked at")
        << QStringList { u"--help"_s, u"-d"_s, u"1"_s, u"-d"_s, u"2"_s };
    QTest::newRow("before version") << QStringList { u"-h"_s, u"--version"_s };
    // Option names are case-sensitive: -v and --Version are passed over as plain words, and
    // reading goes on to -h.
    QTest::newRow("lower-case -v is a word") << QStringList { u"-v"_s, u"--Version"_s, u"-h"_s };
}

// Asking for help ends with status 1, as an error does, but the text goes to standard output and
// standard error stays empty.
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
    QTest::newRow("port last") << QStringList { u"-p"_s } << "No argument to '--port' option\n";
    QTest::newRow("long port last") << QStringList { u"-o"_s, u"--port"_s } << "No argument to '--port' option\n";
    QTest::newRow("port not a number") << QStringList { u"-p"_s, u"12ab"_s }
                                       << "Option '--port' argument must be a decimal number (got '12ab')\n";
    QTest::newRow("port empty word") << QStringList { u"-p"_s, u""_s }
                                     << "Option '--port' argument must be a decimal number (got '')\n";
    QTest::newRow("port takes a dash word") << QStringList { u"-p"_s, u"-o"_s }
                                            << "Option '--port' argument must be a decimal number (got '-o')\n";
    QTest::newRow("port out of range")
        << QStringList { u"-p"_s, u"2147483648"_s }
        << "Option '--port' argument must be a decimal number (got '2147483648')\n";
    QTest::newRow("port twice") << QStringList { u"-p"_s, u"7001"_s, u"--port"_s, u"7002"_s }
                                << "'--port' option used more than once\n";
    QTest::newRow("port twice before a missing argument")
        << QStringList { u"-p"_s, u"1"_s, u"-p"_s } << "'--port' option used more than once\n";
    QTest::newRow("delimiter last") << QStringList { u"-d"_s } << "No argument to '--delimiter' option\n";
    QTest::newRow("delimiter hexadecimal")
        << QStringList { u"-d"_s, u"0x5e"_s }
        << "Option '--delimiter' argument must be a decimal number (got '0x5e')\n";
    QTest::newRow("delimiter twice") << QStringList { u"--delimiter"_s, u"1"_s, u"-d"_s, u"1"_s }
                                     << "'--delimiter' option used more than once\n";
    QTest::newRow("first error from the left wins")
        << QStringList { u"-d"_s, u"x"_s, u"-p"_s }
        << "Option '--delimiter' argument must be a decimal number (got 'x')\n";
    QTest::newRow("error before help") << QStringList { u"-p"_s, u"q"_s, u"--help"_s }
                                       << "Option '--port' argument must be a decimal number (got 'q')\n";
    QTest::newRow("error before version") << QStringList { u"-d"_s, u"-p"_s, u"--version"_s }
                                          << "Option '--delimiter' argument must be a decimal number (got '-p')\n";
    // The options the receiver adds are read the same way.
    QTest::newRow("listen error before help")
        << QStringList { u"--listen"_s, u"bad"_s, u"--help"_s }
        << "Option '--listen' argument must be an IPv4 or IPv6 address (got 'bad')\n";
    QTest::newRow("listen error before version")
        << QStringList { u"-o"_s, u"--listen"_s, u"localhost"_s, u"-V"_s }
        << "Option '--listen' argument must be an IPv4 or IPv6 address (got 'localhost')\n";
    QTest::newRow("listen takes --help as its address")
        << QStringList { u"--listen"_s, u"--help"_s }
        << "Option '--listen' argument must be an IPv4 or IPv6 address (got '--help')\n";
    QTest::newRow("listen twice before help")
        << QStringList { u"--listen"_s, u"::1"_s, u"--listen"_s, u"::1"_s, u"-h"_s }
        << "'--listen' option used more than once\n";
    QTest::newRow("empty port file before help") << QStringList { u"--port-file"_s, u""_s, u"--help"_s }
                                                 << "Option '--port-file' argument must be a file name (got '')\n";
    QTest::newRow("listen error before a bad port")
        << QStringList { u"--listen"_s, u"1.2.3"_s, u"-p"_s, u"q"_s }
        << "Option '--listen' argument must be an IPv4 or IPv6 address (got '1.2.3')\n";
    QTest::newRow("option error before a port out of range")
        << QStringList { u"-p"_s, u"70000"_s, u"-d"_s }
        << "No argument to '--delimiter' option\n";
}

void TestCli::optionErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    ReceiverProcess r;
    // The false keeps start from putting its own -p first. With it, the lone -p of the first row
    // would be a second one and give "used more than once" instead.
    r.start(args, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromLocal8Bit(r.err()), expected);
    QCOMPARE(r.out(), QByteArray());
}

// The options are read before the port is bound: a busy port is not reported
// when an option is wrong.
void TestCli::optionErrorBeforeAnySocket()
{
    // Listens until the end of the test, so the port stays taken for the whole run. Binding before
    // the options were checked would give the bind message instead.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    ReceiverProcess r;
    r.start({ u"-p"_s, QString::number(busy.serverPort()), u"-d"_s, u"z"_s },
            false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(r.err(), QByteArray("Option '--delimiter' argument must be a decimal number (got 'z')\n"));
}

void TestCli::readyText_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("delimiterText");
    QTest::newRow("defaults") << QStringList {} << "^";
    QTest::newRow("delimiter 95") << QStringList { u"-d"_s, u"95"_s } << "_";
    // Only the low eight bits of the number are used: 300 - 256 = 44, the comma. In the same way
    // -1 in the next row becomes 255.
    QTest::newRow("delimiter 300 is a comma") << QStringList { u"--delimiter"_s, u"300"_s } << ",";
    QTest::newRow("delimiter -1 is 255") << QStringList { u"-d"_s, u"-1"_s } << QString(QChar(0xFF));
    QTest::newRow("delimiter +65") << QStringList { u"-d"_s, u"+65"_s } << "A";
    // Unlike -p and -d, -s and -o may be repeated. A -s followed by another option is accepted
    // without a file name, and with no -d given the delimiter stays ^.
    QTest::newRow("status and files")
        << QStringList { u"-s"_s, u"-o"_s, u"-o"_s, u"-s"_s, u"x.rio"_s, u"a.TDF"_s, u"bad.tdfx"_s } << "^";
}

void TestCli::readyText()
{
    QFETCH(QStringList, args);
    QFETCH(QString, delimiterText);
    ReceiverProcess r;
    r.start(args);
    QVERIFY(r.waitReady());
    // The text is decoded before comparing because character 255 is two bytes in UTF-8 but a
    // single one in Latin-1.
    QCOMPARE(receiverText(r.out()),
             u"Ready on port %1 [ASCII %2 is delimiter]\n"_s.arg(r.port).arg(delimiterText));
}

// A number outside 0 to 65535 names no port: it fails as a port that
// cannot be bound, naming the whole number, and nothing listens on a part of
// it.
void TestCli::portOutsideTcpRange_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("number"); // as the message names it
    QTest::newRow("-1") << "-1" << "-1";
    QTest::newRow("65536") << "65536" << "65536";
    QTest::newRow("70000") << "70000" << "70000";
    QTest::newRow("-65536") << "-65536" << "-65536";
    // The message shows the parsed number, not the word as typed: the plus sign and the leading
    // zero are gone.
    QTest::newRow("with a sign and leading zeros") << "+070000" << "70000";
    QTest::newRow("largest number") << "2147483647" << "2147483647";
    QTest::newRow("smallest number") << "-2147483648" << "-2147483648";
    // A placeholder that the test replaces, so that the port is probed just before the run that
    // uses it.
    QTest::newRow("low bits a free port") << "<65536 + free port>" << "<65536 + free port>";
}

void TestCli::portOutsideTcpRange()
{
    QFETCH(QString, word);
    QFETCH(QString, number);
    const quint16 low = freePort();
    const QString aboveFree = QString::number(0x10000 + low);
    word.replace(u"<65536 + free port>"_s, aboveFree);
    number.replace(u"<65536 + free port>"_s, aboveFree);
    ReceiverProcess r;
    r.start({ u"-o"_s, u"--port"_s, word, u"-s"_s }, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromLocal8Bit(r.err()),
             u"Failed to bind to port %1\nOut of range: a port is a number from 0 to 65535\n"_s.arg(number));
    QCOMPARE(r.out(), QByteArray());
    QVERIFY(!QFile::exists(r.path(u"duzodi.log"_s)));
}

// --version and -V: the name and version on standard output, status 0,
// read in the order of the words like --help.
void TestCli::version_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--version") << QStringList { u"--version"_s };
    QTest::newRow("-V") << QStringList { u"-V"_s };
    QTest::newRow("after other options") << QStringList { u"-o"_s, u"-s"_s, u"x.log"_s, u"-p"_s, u"1"_s, u"-V"_s };
    QTest::newRow("later words never looked at") << QStringList { u"--version"_s, u"-p"_s };
    QTest::newRow("before help") << QStringList { u"-V"_s, u"--help"_s };
    // Contrast with portOutsideTcpRange: the same 70000 does no harm here, because --version ends
    // the run before a port is bound.
    QTest::newRow("port out of range never looked at") << QStringList { u"-p"_s, u"70000"_s, u"--version"_s };
}

void TestCli::version()
{
    QFETCH(QStringList, args);
    ReceiverProcess r;
    r.start(args, false);
    QCOMPARE(r.waitExit(), 0);
    // DUZODI_VERSION has to be defined as a string literal, since it is joined with its neighbours
    // when compiled.
    QCOMPARE(r.out(), QByteArray("duzodi " DUZODI_VERSION "\n"));
    QCOMPARE(r.err(), QByteArray());
}

void TestCli::bindFailure_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("reason");
    QTest::newRow("port in use") << 0 << "Address in use: another program listens on this port";
    QTest::newRow("message names the full setting") << 65536 << "Out of range: a port is a number from 0 to 65535";
}

void TestCli::bindFailure()
{
    QFETCH(int, offset);
    QFETCH(QString, reason);
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::AnyIPv4, 0));
    const int setting = busy.serverPort() + offset;
    ReceiverProcess r;
    r.start({ u"-p"_s, QString::number(setting) }, false);
    QCOMPARE(r.waitExit(), 1);
    QCOMPARE(QString::fromLocal8Bit(r.err()),
             u"Failed to bind to port %1\n%2\n"_s.arg(setting).arg(reason));
    QCOMPARE(r.out(), QByteArray());
}

// Checks the translations in three runs: the ready and connection lines, the usage text, and an
// option error. Each block ends its receiver before the next one starts. ZIVOVIVI keeps pointing
// at the stage directory, which must therefore hold the French texts.
void TestCli::frenchTexts()
{
    {
        ReceiverProcess r;
        r.setEnv(u"LANG"_s, u"fr_FR.UTF-8"_s);
        r.start({});
        // waitReady cannot be used here, as it waits for the English prefix. The accented text is
        // first turned into the encoding the receiver writes.
        QVERIFY(r.waitForLines(receiverBytes(u"Prêt sur le port"_s), 1));
        QCOMPARE(receiverText(r.out()),
                 u"Prêt sur le port %1 [délimiteur : ASCII ^]\n"_s.arg(r.port));
        TraceClient client;
        QVERIFY(client.connectTo(r.port));
        QVERIFY(r.waitForLines(receiverBytes(u"Connecté"_s), 1));
    }
    {
        ReceiverProcess r;
        r.setEnv(u"LANG"_s, u"fr_FR.UTF-8"_s);
        r.start({ u"--help"_s }, false);
        QCOMPARE(r.waitExit(), 1);
        const QString usage = receiverText(r.out());
        QVERIFY2(usage.startsWith(u"Corvane KalpaWorks - Récepteur de traces \nReçoit des traces"_s),
                 qPrintable(usage));
        // Every row name reads right after the template, vowel or not.
        QVERIFY(usage.contains(u"      testing.rio : données de type « Outil de test »\n"_s));
        QVERIFY(usage.contains(u"      pellixlt.tqf : données de type « Profilage des temps »\n"_s));
        QVERIFY(usage.contains(u"      tracer.tdf : données de type « Traçage d'exécution »\n"_s));
        QVERIFY(usage.contains(u"<numéro-de-port>"_s));
    }
    {
        ReceiverProcess r;
        r.setEnv(u"LANG"_s, u"fr_FR.UTF-8"_s);
        r.start({ u"-p"_s }, false);
        QCOMPARE(r.waitExit(), 1);
        // The sentence is translated, but the option name in it stays as it is typed on the
        // command line.
        QCOMPARE(receiverText(r.err()), u"Aucun argument pour l'option '--port'\n"_s);
    }
}

// The usage and the version need no installation tree; any other command
// line still fails without one, an option error included.
void TestCli::informationWithoutInstallation_data()
{
    QTest::addColumn<QString>("zivovivi"); // "<unset>" for none, %1: the temporary directory
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // "<usage>" for the usage text
    QTest::addColumn<QString>("errStart");
    const QString version = u"duzodi " DUZODI_VERSION "\n"_s;
    QTest::newRow("--version, unset") << "<unset>" << QStringList { u"--version"_s } << 0 << version << QString();
    QTest::newRow("-V, empty") << "" << QStringList { u"-V"_s } << 0 << version << QString();
    QTest::newRow("-V, no locale folder") << "%1" << QStringList { u"-o"_s, u"-V"_s } << 0 << version << QString();
    QTest::newRow("--help, unset") << "<unset>" << QStringList { u"--help"_s } << 1 << "<usage>" << QString();
    QTest::newRow("-h, no locale folder") << "%1" << QStringList { u"-h"_s, u"-p"_s } << 1 << "<usage>" << QString();
    QTest::newRow("option error before help, unset")
        << "<unset>" << QStringList { u"-p"_s, u"q"_s, u"--help"_s } << 1 << QString()
        << "Fatal Error: please setup ZIVOVIVI environment variable.\n";
    QTest::newRow("a run, unset") << "<unset>" << QStringList { u"-o"_s } << 1 << QString()
                                  << "Fatal Error: please setup ZIVOVIVI environment variable.\n";
}

void TestCli::informationWithoutInstallation()
{
    QFETCH(QString, zivovivi);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, errStart);
    ReceiverProcess r;
    if (zivovivi == QLatin1String("<unset>"))
        r.unsetEnv(u"ZIVOVIVI"_s);
    else
        r.setEnv(u"ZIVOVIVI"_s, zivovivi.arg(r.dir.path()));
    r.start(args, false);
    QCOMPARE(r.waitExit(), status);
    QCOMPARE(r.out(), out == QLatin1String("<usage>") ? QByteArray(englishUsage) : out.toUtf8());
    if (errStart.isEmpty())
        QCOMPARE(r.err(), QByteArray());
    else
        QVERIFY2(r.err().startsWith(errStart.toUtf8()), r.err().constData());
}

// --port-file: the port actually bound and a line feed, in a file that is
// there once the receiver listens, replacing an earlier one.
void TestCli::portFile_data()
{
    QTest::addColumn<bool>("systemPort");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before"); // "<none>": no such file yet
    QTest::newRow("port 0, new file") << true << "duzodi.port" << QByteArray("<none>");
    QTest::newRow("given port, new file") << false << "duzodi.port" << QByteArray("<none>");
    QTest::newRow("replaces an earlier run's file") << true << "duzodi.port" << QByteArray("12345\n");
    QTest::newRow("in a sub-folder, a name like an option") << true << "sub/-o" << QByteArray("<none>");
}

void TestCli::portFile()
{
    QFETCH(bool, systemPort);
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    ReceiverProcess r;
    QVERIFY(QDir(r.dir.path()).mkpath(u"sub"_s));
    if (before != "<none>") {
        QFile f(r.path(name));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    }
    if (systemPort)
        r.start({ u"-p"_s, u"0"_s, u"--port-file"_s, name }, false);
    else
        r.start({ u"--port-file"_s, name });
    QVERIFY2(r.waitReady(), r.err().constData());
    const QByteArray written = r.file(name);
    QVERIFY2(written.endsWith('\n') && written.count('\n') == 1, written.constData());
    const quint16 port = written.trimmed().toUShort();
    QVERIFY(port != 0);
    if (!systemPort)
        QCOMPARE(port, r.port);
    QCOMPARE(receiverText(r.out()), u"Ready on port %1 [ASCII ^ is delimiter]\n"_s.arg(port));
    QVERIFY(sendConnection(port, "^R1 ok\n^"));
    QTRY_COMPARE(r.file(u"testing.rio"_s), QByteArray("R1 ok\n"));
    QCOMPARE(r.err(), QByteArray());
    // No temporary file of its writing is left beside it.
    const QFileInfo info(r.path(name));
    QCOMPARE(info.dir().entryList({ info.fileName() + u"*"_s }, QDir::Files | QDir::Hidden),
             QStringList { info.fileName() });
}

// A port file that cannot be written ends the run at once (a job would
// wait for it in vain); an option error comes first, before any socket.
void TestCli::portFileRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("prepare"); // "link", "folder" or nothing
    QTest::addColumn<QString>("err"); // the beginning of standard error
    QTest::newRow("last word") << QStringList { u"--port-file"_s } << QString()
                               << "No argument to '--port-file' option\n";
    QTest::newRow("twice") << QStringList { u"--port-file"_s, u"a"_s, u"--port-file"_s, u"b"_s } << QString()
                           << "'--port-file' option used more than once\n";
    QTest::newRow("empty word") << QStringList { u"--port-file"_s, u""_s } << QString()
                                << "Option '--port-file' argument must be a file name (got '')\n";
    QTest::newRow("missing folder") << QStringList { u"--port-file"_s, u"nowhere/p"_s } << QString()
                                    << "Cannot write the port file 'nowhere/p': ";
    QTest::newRow("a link") << QStringList { u"--port-file"_s, u"p"_s } << u"link"_s
                            << "Cannot write the port file 'p': it exists and is not a regular file\n";
    QTest::newRow("a folder") << QStringList { u"--port-file"_s, u"p"_s } << u"folder"_s
                              << "Cannot write the port file 'p': it exists and is not a regular file\n";
}

void TestCli::portFileRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, prepare);
    QFETCH(QString, err);
    // Wine shows a Windows program a link as the file it leads to.
    if (prepare == QLatin1String("link") && windowsReceiver())
        QSKIP("a symbolic link is no link to a Windows program under Wine");
    ReceiverProcess r;
    if (prepare == QLatin1String("link"))
        QVERIFY(QFile::link(r.path(u"target"_s), r.path(u"p"_s)));
    if (prepare == QLatin1String("folder"))
        QVERIFY(QDir(r.dir.path()).mkdir(u"p"_s));
    r.start(args);
    QCOMPARE(r.waitExit(), 1);
    QVERIFY2(r.err().startsWith(err.toUtf8()), r.err().constData());
    QVERIFY(!QFile::exists(r.path(u"target"_s)));
}

// A word that begins with "-" and is neither an option nor a result file
// name is still ignored, and named once on standard error.
void TestCli::ignoredWords_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("value attached") << QStringList { u"--port=45153"_s } << QStringList { u"--port=45153"_s };
    QTest::newRow("short form glued") << QStringList { u"-p45155"_s } << QStringList { u"-p45155"_s };
    QTest::newRow("unknown, twice") << QStringList { u"-x"_s, u"-o"_s, u"-x"_s } << QStringList { u"-x"_s };
    QTest::newRow("after -s, not its file") << QStringList { u"-s"_s, u"-q"_s, u"--Port"_s }
                                            << QStringList { u"-q"_s, u"--Port"_s };
    QTest::newRow("a file name with a dash") << QStringList { u"-x.rio"_s } << QStringList();
    QTest::newRow("words without a dash") << QStringList { u"notes.txt"_s, u"x"_s } << QStringList();
}

void TestCli::ignoredWords()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, named);
    ReceiverProcess r;
    r.start(args);
    QVERIFY(r.waitReady());
    QByteArray expected;
    for (const QString &word : named)
        expected += "duzodi: '" + word.toUtf8()
            + "' ignored: it is neither an option nor a result file name (.rio .tpf .tqf .tio .tdf .spt)\n";
    QTRY_COMPARE(r.err(), expected);
    QCOMPARE(receiverText(r.out()), u"Ready on port %1 [ASCII ^ is delimiter]\n"_s.arg(r.port));
}

// Runs the tests with a QCoreApplication, so the test program itself needs no display. The moc
// file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
