// The command line read in-process: settings, ready text and errors.
#include "options.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// Lets the enum be stored in a QVariant, which is how Qt Test keeps a cell of the "outcome" column
// until QFETCH reads it back.
Q_DECLARE_METATYPE(ParseResult::Outcome)

class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void resultFiles_data();
    void resultFiles();
    void fileNamesAreBytes_data();
    void fileNamesAreBytes();
    void outcome_data();
    void outcome();
    void tcpPort_data();
    void tcpPort();
    void filePattern_data();
    void filePattern();
    void addedOptions_data();
    void addedOptions();
    void addedOptionErrorsBeforeInformation_data();
    void addedOptionErrorsBeforeInformation();
    void informationOnly_data();
    void informationOnly();
};

namespace {
// Builds an argument list as a program receives it, with the program name first. Words are cut at
// single spaces without any quoting, so an argument that holds a space or is empty has to be built
// by hand, as two rows of settings_data() do.
QStringList line(const QString &words)
{
    QStringList args { u"duzodi"_s };
    // Splitting an empty string gives a list with one empty word, not an empty list. Without this
    // test line({}) would pass an extra empty argument instead of none.
    if (!words.isEmpty())
        args += words.split(QLatin1Char(' '));
    return args;
}
}

// A row gives the words and the full settings expected from them, so an option that disturbs an
// unrelated setting fails too. The delimiter is held as its character code: 94 is '^', the
// default.
void TestOptions::settings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("delimiter");
    QTest::addColumn<bool>("statusWanted");
    QTest::addColumn<QString>("statusFile");
    QTest::addColumn<bool>("oneShot");
    QTest::addColumn<QString>("readyText");

    QTest::newRow("no arguments") << line({}) << 7777 << 94 << false << "duzodi.log" << false
                                  << "Ready on port 7777 [ASCII ^ is delimiter]";
    QTest::newRow("port and delimiter") << line(u"--port 7778 --delimiter 95"_s) << 7778 << 95 << false << "duzodi.log"
                                        << false << "Ready on port 7778 [ASCII _ is delimiter]";
    QTest::newRow("short forms") << line(u"-p 7000 -d 35 -o"_s) << 7000 << 35 << false << "duzodi.log" << true
                                 << "Ready on port 7000 [ASCII # is delimiter]";
    // Reading the line does not check the TCP range: the outcome is still Run and the ready text
    // repeats the number. The range is judged separately by isTcpPort().
    QTest::newRow("port above 65535 kept as typed") << line(u"-p 70000"_s) << 70000 << 94 << false << "duzodi.log"
                                                    << false << "Ready on port 70000 [ASCII ^ is delimiter]";
    // The word after -p is taken as its value even when it starts with a dash, so -5 is a number
    // here and not an unknown option.
    QTest::newRow("negative port") << line(u"-p -5"_s) << -5 << 94 << false << "duzodi.log" << false
                                   << "Ready on port -5 [ASCII ^ is delimiter]";
    // The number is read as decimal in spite of its leading zeros; read as octal, 07777 would give
    // 4095.
    QTest::newRow("leading zeros dropped") << line(u"-p 007777"_s) << 7777 << 94 << false << "duzodi.log" << false
                                           << "Ready on port 7777 [ASCII ^ is delimiter]";
    // The delimiter is cut to one byte: 300 - 256 = 44, the code of the comma.
    QTest::newRow("delimiter 300 is a comma") << line(u"-d 300"_s) << 7777 << 44 << false << "duzodi.log" << false
                                              << "Ready on port 7777 [ASCII , is delimiter]";
    // -1 wraps to 255 in one byte, and the ready text shows that byte as the character U+00FF.
    QTest::newRow("delimiter -1 is 255") << line(u"-d -1"_s) << 7777 << 255 << false << "duzodi.log" << false
                                         << u"Ready on port 7777 [ASCII \u00ff is delimiter]"_s;
    // With no word after it, -s switches the status on and leaves the default file name in place.
    QTest::newRow("status alone") << line(u"-s"_s) << 7777 << 94 << true << "duzodi.log" << false
                                  << "Ready on port 7777 [ASCII ^ is delimiter]";
    // The word after --status is taken as a file name only if it is not an option itself. Here -o
    // keeps its own meaning, so oneShot is set and the file name stays the default.
    QTest::newRow("status before an option") << line(u"--status -o"_s) << 7777 << 94 << true << "duzodi.log" << true
                                             << "Ready on port 7777 [ASCII ^ is delimiter]";
    // The status option takes the next word before it can be sorted by extension;
    // resultFiles_data() checks the other side, that the channel keeps its default.
    QTest::newRow("status takes a result file name") << line(u"-s out.rio"_s) << 7777 << 94 << true << "out.rio"
                                                     << false << "Ready on port 7777 [ASCII ^ is delimiter]";
    // The third -s has no word of its own and keeps b.log from the second; it does not bring the
    // default back.
    QTest::newRow("status twice, last file wins") << line(u"-s a.log -s b.log -s"_s) << 7777 << 94 << true << "b.log"
                                                  << false << "Ready on port 7777 [ASCII ^ is delimiter]";
    // Repeating this switch is harmless, while a second --port is an error in outcome_data().
    QTest::newRow("oneshot twice") << line(u"-o --oneshot"_s) << 7777 << 94 << false << "duzodi.log" << true
                                   << "Ready on port 7777 [ASCII ^ is delimiter]";
    // Option names are case-sensitive. "--Port" and "-P" are passed over as plain words, and so
    // are the numbers behind them, which leaves port 7777 and no error.
    QTest::newRow("option with capitals is a word") << line(u"--Port 1 -P 2"_s) << 7777 << 94 << false
                                                    << "duzodi.log" << false
                                                    << "Ready on port 7777 [ASCII ^ is delimiter]";
    // A value has to be a separate word. "--port=1" equals no option name, so it neither sets the
    // port nor fails.
    QTest::newRow("option with value attached is a word") << line(u"--port=1"_s) << 7777 << 94 << false
                                                          << "duzodi.log" << false
                                                          << "Ready on port 7777 [ASCII ^ is delimiter]";
    // Written out as a list because line() would split " 7 " at its spaces.
    QTest::newRow("spaces around a number, as the toolkit reads it")
        << QStringList { u"duzodi"_s, u"-p"_s, u" 7 "_s } << 7 << 94 << false << "duzodi.log" << false
        << "Ready on port 7 [ASCII ^ is delimiter]";
    // The empty word is appended by hand, since line() adds nothing for an empty string. It counts
    // as a given name, so the status file name becomes empty instead of staying "duzodi.log".
    QStringList empty = line(u"-s"_s);
    empty << QString();
    QTest::newRow("status takes an empty word") << empty << 7777 << 94 << true << "" << false
                                                << "Ready on port 7777 [ASCII ^ is delimiter]";
}

// The outcome is compared first because a failing QCOMPARE leaves the function, and the settings
// mean little if the line was not accepted. The delimiter is widened to int to match its column,
// which shows 255 as 255 and not as -1.
void TestOptions::settings()
{
    QFETCH(QStringList, args);
    QFETCH(int, port);
    QFETCH(int, delimiter);
    QFETCH(bool, statusWanted);
    QFETCH(QString, statusFile);
    QFETCH(bool, oneShot);
    QFETCH(QString, readyText);
    const ParseResult r = parseOptions(args);
    QCOMPARE(r.outcome, ParseResult::Run);
    QCOMPARE(r.settings.port, port);
    QCOMPARE(int(r.settings.delimiter), delimiter);
    QCOMPARE(r.settings.statusWanted, statusWanted);
    QCOMPARE(QString::fromUtf8(r.settings.statusFileName), statusFile);
    QCOMPARE(r.settings.oneShot, oneShot);
    QCOMPARE(r.settings.readyText, readyText);
}

// The lists are indexed by channel, in the order .rio, .tpf, .tqf, .tio, .tdf, .spt. "given" tells
// a name typed by the user from a default, which the name alone cannot do.
void TestOptions::resultFiles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("names"); // per channel
    QTest::addColumn<QList<bool>>("given");
    const QStringList defaults { u"testing.rio"_s, u"zorbalt.tpf"_s, u"pellixlt.tqf"_s,
                                 u"orbancov.tio"_s, u"tracer.tdf"_s, u"orbout.spt"_s };
    QTest::newRow("defaults") << line({}) << defaults << QList<bool> { false, false, false, false, false, false };
    // The extension matches in any case, but the name is kept exactly as typed, with its
    // backslashes and capitals. Only index 4 changes.
    QTest::newRow("windows path in capitals")
        << line(u"C:\\temp\\TRACE.TDF"_s)
        << QStringList { u"testing.rio"_s, u"zorbalt.tpf"_s, u"pellixlt.tqf"_s, u"orbancov.tio"_s,
                         u"C:\\temp\\TRACE.TDF"_s, u"orbout.spt"_s }
        << QList<bool> { false, false, false, false, true, false };
    QTest::newRow("unix paths, every channel")
        << line(u"/r/a.rio ./b.Tpf c.tqf /d/e/f.tio g.tdf h.spt"_s)
        << QStringList { u"/r/a.rio"_s, u"./b.Tpf"_s, u"c.tqf"_s, u"/d/e/f.tio"_s, u"g.tdf"_s, u"h.spt"_s }
        << QList<bool> { true, true, true, true, true, true };
    // The extension must end the word and include its dot: "a.tdfx", "a.tdf.bak" and ".tdff" go on
    // after it, and "tdf" has no dot.
    QTest::newRow("extension followed by more is ignored")
        << line(u"a.tdfx a.tdf.bak tdf .tdff"_s) << defaults
        << QList<bool> { false, false, false, false, false, false };
    QTest::newRow("bare extension counts") << line(u".rio"_s)
                                           << QStringList { u".rio"_s, u"zorbalt.tpf"_s, u"pellixlt.tqf"_s,
                                                            u"orbancov.tio"_s, u"tracer.tdf"_s, u"orbout.spt"_s }
                                           << QList<bool> { true, false, false, false, false, false };
    // A later word for the same channel replaces the earlier one without an error.
    QTest::newRow("second spt wins") << line(u"one.spt two.spt"_s)
                                     << QStringList { u"testing.rio"_s, u"zorbalt.tpf"_s, u"pellixlt.tqf"_s,
                                                      u"orbancov.tio"_s, u"tracer.tdf"_s, u"two.spt"_s }
                                     << QList<bool> { false, false, false, false, false, true };
    // A word that starts with a dash but is no known option is still sorted by its extension.
    QTest::newRow("dash word is a file name") << line(u"-x.rio"_s)
                                              << QStringList { u"-x.rio"_s, u"zorbalt.tpf"_s, u"pellixlt.tqf"_s,
                                                               u"orbancov.tio"_s, u"tracer.tdf"_s, u"orbout.spt"_s }
                                              << QList<bool> { true, false, false, false, false, false };
    // keep.rio is used up as the value of -s, so channel 0 keeps its default and is not marked as
    // given.
    QTest::newRow("status file word is not a result file")
        << line(u"-s keep.rio"_s) << defaults << QList<bool> { false, false, false, false, false, false };
}

// Both expected lists need one entry per channel, because the loop runs to ChannelCount and at()
// requires a valid index. A new channel means a longer list in every row.
void TestOptions::resultFiles()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, given);
    const ParseResult r = parseOptions(args);
    QCOMPARE(r.outcome, ParseResult::Run);
    for (int c = 0; c < ChannelCount; ++c) {
        QCOMPARE(QString::fromUtf8(r.settings.resultFileName[c]), names.at(c));
        QCOMPARE(r.settings.resultFileGiven[c], given.at(c));
    }
}

void TestOptions::fileNamesAreBytes_data()
{
    // Words as the system passes them: bytes that need not be valid UTF-8.
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("statusFile");
    // The byte E9 followed by a dot is not valid UTF-8, so a trip through a decoded QString would
    // replace it and the name would no longer match. In these literals a hex escape swallows any
    // hex digits behind it, so the next character must not be one.
    QTest::newRow("latin-1 result file")
        << QByteArrayList { "duzodi", "caf\xe9.rio" } << 0 << QByteArray("caf\xe9.rio") << QByteArray("duzodi.log");
    QTest::newRow("invalid bytes, extension in capitals")
        << QByteArrayList { "duzodi", "/t/\xff\xfe.TDF" } << 4 << QByteArray("/t/\xff\xfe.TDF")
        << QByteArray("duzodi.log");
    QTest::newRow("UTF-8 name") << QByteArrayList { "duzodi", "caf\xc3\xa9.tio" } << 3
                                << QByteArray("caf\xc3\xa9.tio") << QByteArray("duzodi.log");
    // The word after -s must keep its bytes too. The result file, channel 5, is there because the
    // test expects a given name in each row.
    QTest::newRow("status file") << QByteArrayList { "duzodi", "-s", "st\xe9.log", "a.spt" } << 5
                                 << QByteArray("a.spt") << QByteArray("st\xe9.log");
}

// Compares raw bytes on purpose. Decoding both sides first, as settings() does, could turn
// different invalid bytes into the same replacement character and hide a loss.
void TestOptions::fileNamesAreBytes()
{
    QFETCH(QByteArrayList, args);
    QFETCH(int, channel);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, statusFile);
    const ParseResult r = parseOptions(args);
    QCOMPARE(r.outcome, ParseResult::Run);
    QCOMPARE(r.settings.resultFileName[channel], name);
    QVERIFY(r.settings.resultFileGiven[channel]);
    QCOMPARE(r.settings.statusFileName, statusFile);
}

void TestOptions::outcome_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<ParseResult::Outcome>("outcome");
    QTest::addColumn<QString>("error");
    QTest::newRow("help") << line(u"--help"_s) << ParseResult::Help << QString();
    QTest::newRow("help after words") << line(u"-o a.rio -h"_s) << ParseResult::Help << QString();
    QTest::newRow("help stops before a bad option") << line(u"-h -p"_s) << ParseResult::Help << QString();
    QTest::newRow("bad option before help") << line(u"-p x -h"_s) << ParseResult::Error
                                            << "Option '--port' argument must be a decimal number (got 'x')";
    QTest::newRow("missing port") << line(u"-p"_s) << ParseResult::Error << "No argument to '--port' option";
    QTest::newRow("missing delimiter") << line(u"-o --delimiter"_s) << ParseResult::Error
                                       << "No argument to '--delimiter' option";
    QTest::newRow("port twice") << line(u"-p 1 -p 2"_s) << ParseResult::Error << "'--port' option used more than once";
    QTest::newRow("repeat checked before missing") << line(u"--port 1 -p"_s) << ParseResult::Error
                                                   << "'--port' option used more than once";
    QTest::newRow("delimiter hexadecimal") << line(u"-d 0x5e"_s) << ParseResult::Error
                                           << "Option '--delimiter' argument must be a decimal number (got '0x5e')";
    QTest::newRow("port out of range") << line(u"-p 99999999999"_s) << ParseResult::Error
                                       << "Option '--port' argument must be a decimal number (got '99999999999')";
    QTest::newRow("version") << line(u"--version"_s) << ParseResult::Version << QString();
    QTest::newRow("version, short form") << line(u"-V"_s) << ParseResult::Version << QString();
    QTest::newRow("version after words") << line(u"-o a.rio -p 70000 -V"_s) << ParseResult::Version << QString();
    QTest::newRow("version stops before a bad option") << line(u"--version -p"_s) << ParseResult::Version
                                                       << QString();
    QTest::newRow("version before help") << line(u"-V -h"_s) << ParseResult::Version << QString();
    QTest::newRow("help before version") << line(u"-h -V"_s) << ParseResult::Help << QString();
    QTest::newRow("bad option before version") << line(u"-d x --version"_s) << ParseResult::Error
                                               << "Option '--delimiter' argument must be a decimal number (got 'x')";
    QTest::newRow("other spellings are words") << line(u"-v --Version -version"_s) << ParseResult::Run << QString();
    // The number is kept as typed; whether it can be listened on is the
    // run's question (tcpPort).
    QTest::newRow("port out of the TCP range is read") << line(u"-p 70000"_s) << ParseResult::Run << QString();
    QTest::newRow("port file last") << line(u"-o --port-file"_s) << ParseResult::Error
                                    << "No argument to '--port-file' option";
    QTest::newRow("port file twice") << line(u"--port-file a --port-file a"_s) << ParseResult::Error
                                     << "'--port-file' option used more than once";
    QTest::newRow("port file empty") << QStringList { u"duzodi"_s, u"--port-file"_s, QString() }
                                     << ParseResult::Error << "Option '--port-file' argument must be a file name (got '')";
    QTest::newRow("listen last") << line(u"--listen"_s) << ParseResult::Error << "No argument to '--listen' option";
    QTest::newRow("listen empty") << QStringList { u"duzodi"_s, u"--listen"_s, QString() } << ParseResult::Error
                                  << "Option '--listen' argument must be an IPv4 or IPv6 address (got '')";
    QTest::newRow("listen twice") << line(u"--listen ::1 --listen ::1"_s) << ParseResult::Error
                                  << "'--listen' option used more than once";
    QTest::newRow("port file takes -h as its file") << line(u"--port-file -h"_s) << ParseResult::Run << QString();
    QTest::newRow("listen takes -h as its address") << line(u"--listen -h"_s) << ParseResult::Error
                                                    << "Option '--listen' argument must be an IPv4 or IPv6 address "
                                                       "(got '-h')";
    QTest::newRow("listen after help never looked at") << line(u"-h --listen nowhere"_s) << ParseResult::Help
                                                       << QString();
}

// The valid range is 0 to 65535. The bad rows catch a check made after cutting the number to 16
// bits: 65536 and -65536 would turn into 0, 70000 into 4464 and -1 into 65535, which would all
// pass.
void TestOptions::tcpPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0, the system's choice") << 0 << true;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("7777") << 7777 << true;
    QTest::newRow("65535") << 65535 << true;
    QTest::newRow("65536") << 65536 << false;
    QTest::newRow("70000") << 70000 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("-65536") << -65536 << false;
    QTest::newRow("largest") << std::numeric_limits<int>::max() << false;
    QTest::newRow("smallest") << std::numeric_limits<int>::min() << false;
}

void TestOptions::tcpPort()
{
    QFETCH(int, port);
    QFETCH(bool, valid);
    QCOMPARE(isTcpPort(port), valid);
}

// The error text is compared for rows without an error as well, so help, version and a normal run
// must leave it empty.
void TestOptions::outcome()
{
    QFETCH(QStringList, args);
    QFETCH(ParseResult::Outcome, outcome);
    QFETCH(QString, error);
    const ParseResult r = parseOptions(args);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(r.errorText, error);
}

// The options the receiver adds, and the words it names as ignored.
void TestOptions::addedOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("portFile");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QStringList>("ignored");
    QTest::newRow("none") << line({}) << QByteArray() << QString() << QStringList();
    QTest::newRow("port file") << line(u"--port-file run/p.txt"_s) << QByteArray("run/p.txt") << QString()
                               << QStringList();
    QTest::newRow("port file takes a dash word") << line(u"--port-file -o"_s) << QByteArray("-o") << QString()
                                                 << QStringList();
    QTest::newRow("port file takes a result file name") << line(u"--port-file a.rio"_s) << QByteArray("a.rio")
                                                        << QString() << QStringList();
    QTest::newRow("listen") << line(u"--listen 127.0.0.1 -o"_s) << QByteArray() << u"127.0.0.1"_s << QStringList();
    QTest::newRow("attached values are words")
        << line(u"--port=45153 -p45155 --port-file=x --listen=::1"_s) << QByteArray() << QString()
        << QStringList { u"--port=45153"_s, u"-p45155"_s, u"--port-file=x"_s, u"--listen=::1"_s };
    QTest::newRow("each named once, in order") << line(u"-x -y -x"_s) << QByteArray() << QString()
                                               << QStringList { u"-x"_s, u"-y"_s };
    QTest::newRow("a dash word naming a file is no ignored word") << line(u"-x.tdf --x.SPT"_s) << QByteArray()
                                                                 << QString() << QStringList();
    QTest::newRow("the status file word is taken") << line(u"-s notes -q"_s) << QByteArray() << QString()
                                                   << QStringList { u"-q"_s };
    QTest::newRow("plain words are not named") << line(u"notes.txt x"_s) << QByteArray() << QString()
                                               << QStringList();
}

void TestOptions::addedOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, portFile);
    QFETCH(QString, listen);
    QFETCH(QStringList, ignored);
    const ParseResult r = parseOptions(args);
    QCOMPARE(r.outcome, ParseResult::Run);
    QCOMPARE(r.settings.portFileName, portFile);
    QCOMPARE(r.settings.listenAddress, listen);
    QCOMPARE(r.ignoredWords, ignored);
}

// An error of an added option, like one of the port's, is reported before a
// later --help or --version, and the first error from the left decides.
void TestOptions::addedOptionErrorsBeforeInformation_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("error");
    const QString notAddress = u"Option '--listen' argument must be an IPv4 or IPv6 address (got '%1')"_s;
    QTest::newRow("listen, not an address") << QStringList { u"--listen"_s, u"bad"_s } << notAddress.arg(u"bad"_s);
    QTest::newRow("listen, a host name") << QStringList { u"--listen"_s, u"localhost"_s }
                                         << notAddress.arg(u"localhost"_s);
    QTest::newRow("listen, an address cut short") << QStringList { u"--listen"_s, u"127.0.0"_s }
                                                  << notAddress.arg(u"127.0.0"_s);
    QTest::newRow("listen, an address and a port") << QStringList { u"--listen"_s, u"127.0.0.1:7777"_s }
                                                   << notAddress.arg(u"127.0.0.1:7777"_s);
    // Short forms and leading zeros, which Windows' own parser takes.
    QTest::newRow("listen, two numbers") << QStringList { u"--listen"_s, u"127.1"_s } << notAddress.arg(u"127.1"_s);
    QTest::newRow("listen, leading zeros") << QStringList { u"--listen"_s, u"127.000.0.1"_s }
                                           << notAddress.arg(u"127.000.0.1"_s);
    QTest::newRow("listen, empty") << QStringList { u"--listen"_s, QString() } << notAddress.arg(QString());
    QTest::newRow("listen twice") << QStringList { u"--listen"_s, u"::1"_s, u"--listen"_s, u"127.0.0.1"_s }
                                  << "'--listen' option used more than once";
    QTest::newRow("port file, empty") << QStringList { u"--port-file"_s, QString() }
                                      << "Option '--port-file' argument must be a file name (got '')";
    QTest::newRow("port file twice") << QStringList { u"--port-file"_s, u"a"_s, u"--port-file"_s, u"b"_s }
                                     << "'--port-file' option used more than once";
    QTest::newRow("listen before a bad port") << QStringList { u"--listen"_s, u"bad"_s, u"-p"_s, u"q"_s }
                                              << notAddress.arg(u"bad"_s);
    QTest::newRow("a bad port before listen") << QStringList { u"-p"_s, u"q"_s, u"--listen"_s, u"bad"_s }
                                              << "Option '--port' argument must be a decimal number (got 'q')";
}

void TestOptions::addedOptionErrorsBeforeInformation()
{
    QFETCH(QStringList, words);
    QFETCH(QString, error);
    for (const QString &request : { u"--help"_s, u"-h"_s, u"--version"_s, u"-V"_s }) {
        const QStringList args = QStringList { u"duzodi"_s } + words + QStringList { request };
        const ParseResult r = parseOptions(args);
        QVERIFY2(r.outcome == ParseResult::Error, qPrintable(request));
        QCOMPARE(r.errorText, error);
        QByteArrayList bytes;
        for (const QString &arg : args)
            bytes << arg.toUtf8();
        QVERIFY2(!asksForInformationOnly(bytes), qPrintable(request));
    }
}

// Only the usage and the version go without an installation tree.
void TestOptions::informationOnly_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("informationOnly");
    QTest::newRow("nothing") << line({}) << false;
    QTest::newRow("help") << line(u"-o -h"_s) << true;
    QTest::newRow("version") << line(u"--version -p"_s) << true;
    QTest::newRow("an error before help") << line(u"-p x -h"_s) << false;
    QTest::newRow("a run") << line(u"-o -s"_s) << false;
}

void TestOptions::informationOnly()
{
    QFETCH(QStringList, args);
    QFETCH(bool, informationOnly);
    QByteArrayList words;
    for (const QString &arg : args)
        words << arg.toUtf8();
    QCOMPARE(asksForInformationOnly(words), informationOnly);
}

// The pattern has to cover the whole word, ignores case and lets the star run across slashes. The
// dot is literal: "arion" holds "rio" but has no dot before it.
void TestOptions::filePattern_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "a.rio" << "*.rio" << true;
    QTest::newRow("mixed case") << "A.RiO" << "*.rio" << true;
    QTest::newRow("through directories") << "/x/y/z.rio" << "*.rio" << true;
    QTest::newRow("no dot") << "arion" << "*.rio" << false;
    QTest::newRow("question mark") << "ab" << "a?" << true;
    QTest::newRow("bracket set") << "b.log" << "[abc].log" << true;
    QTest::newRow("bracket set miss") << "d.log" << "[abc].log" << false;
    // Taken as a regular expression, "a+b.rio" would not match its own text, because the plus
    // would mean a repeated 'a'.
    QTest::newRow("regex characters are plain") << "a+b.rio" << "a+b.rio" << true;
    QTest::newRow("empty word") << "" << "*.rio" << false;
}

void TestOptions::filePattern()
{
    QFETCH(QString, word);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(matchesFilePattern(word, pattern), matches);
}

// Nothing here needs a window or a pixmap, so a core application is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
