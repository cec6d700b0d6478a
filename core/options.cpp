#include "options.h"

#include "messages.h"

#include <QRegularExpression>

#include <asio/ip/address.hpp>

namespace {
// Wildcard to regular expression where "*" spans any run of characters,
// path separators included ("*.rio" must match "/tmp/run/results.rio").
QString wildcardPattern(const QString &pattern)
{
    QString rx;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar ch = pattern.at(i);
        if (ch == QLatin1Char('*')) {
            rx += QLatin1String(".*");
        } else if (ch == QLatin1Char('?')) {
            rx += QLatin1Char('.');
        } else if (ch == QLatin1Char('[')) {
            // The search starts at i + 2 so that a "]" right after the "[" is a member of the set:
            // "[]a]" closes at index 3 and holds "]a".
            const int close = pattern.indexOf(QLatin1Char(']'), i + 2);
            if (close < 0) {
                rx += QRegularExpression::escape(ch);
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            // A backslash in a set is an ordinary character here; undoubled, the regular
            // expression would read it as an escape.
            set.replace(QLatin1String("\\"), QLatin1String("\\\\"));
            rx += QLatin1Char('[') + set + QLatin1Char(']');
            // Continue at the closing bracket; the loop's own ++i then steps past it.
            i = close;
        } else {
            rx += QRegularExpression::escape(ch);
        }
    }
    // Anchoring makes the whole word count: "*.rio" does not match "a.rio.bak".
    return QRegularExpression::anchoredPattern(rx);
}
}

bool matchesFilePattern(const QString &word, const QString &pattern)
{
    const QRegularExpression re(wildcardPattern(pattern),
                                QRegularExpression::CaseInsensitiveOption
                                    | QRegularExpression::DotMatchesEverythingOption);
    return re.match(word).hasMatch();
}

QString composeReadyText(int port, unsigned char delimiter)
{
    // Both placeholders are filled by one arg() call, so text put in for one is not searched for
    // the other. The delimiter byte becomes the Latin-1 character with the same code.
    return readyTextTemplate().arg(QString::number(port), QString(QChar(QLatin1Char(char(delimiter)))));
}

bool asksForInformationOnly(const QByteArrayList &args)
{
    const ParseResult::Outcome outcome = parseOptions(args).outcome;
    return outcome == ParseResult::Help || outcome == ParseResult::Version;
}

bool isListenAddress(const QString &text)
{
    // An IPv6 address has colons, an IPv4 one is four decimal numbers:
    // Windows' own parsers also take short forms ("1.2.3"), leading zeros
    // and an IPv4 address with a port ("1.2.3.4:80"), which glibc's do not,
    // and the same command line means the same on both.
    const std::string address = text.toStdString();
    std::error_code error;
    if (text.contains(QLatin1Char(':'))) {
        asio::ip::make_address_v6(address, error);
        return !error;
    }
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    asio::ip::make_address_v4(address, error);
    return !error;
}

bool isTcpPort(int port)
{
    return port >= 0 && port <= 0xFFFF;
}

namespace {
// The position is the channel number under which parseOptions stores the file name, so the order
// must follow the channel constants.
const char *const filePatterns[ChannelCount] = { "*.rio", "*.tpf", "*.tqf", "*.tio", "*.tdf", "*.spt" };
}

ParseResult parseOptions(const QStringList &args)
{
    QByteArrayList words;
    words.reserve(args.size());
    for (const QString &arg : args)
        words << arg.toLocal8Bit();
    return parseOptions(words);
}

ParseResult parseOptions(const QByteArrayList &words)
{
    // Options and patterns are matched on the decoded words; file names are
    // taken from the raw ones.
    QStringList args;
    args.reserve(words.size());
    for (const QByteArray &word : words)
        args << QString::fromLocal8Bit(word);
    ParseResult result;
    RunSettings &s = result.settings;
    bool portGiven = false;
    bool delimiterGiven = false;
    bool portFileGiven = false;
    bool listenGiven = false;

    // Reads the argument of --port or --delimiter into value; false with the
    // error text filled when the option is repeated, last, or not a number.
    auto numberArgument = [&](int &i, const QString &longForm, bool &given, int &value) {
        if (given) {
            result.errorText = optionRepeatedText(longForm);
            return false;
        }
        if (++i >= args.size()) {
            result.errorText = optionMissingArgumentText(longForm);
            return false;
        }
        bool ok = false;
        value = args.at(i).toInt(&ok, 10);
        if (!ok) {
            result.errorText = optionNotNumberText(longForm, args.at(i));
            return false;
        }
        given = true;
        return true;
    };

    for (int i = 1; i < args.size(); ++i) {
        const QString &w = args.at(i);
        if (w == QLatin1String("--port") || w == QLatin1String("-p")) {
            int value = 0;
            if (!numberArgument(i, QStringLiteral("--port"), portGiven, value)) {
                result.outcome = ParseResult::Error;
                return result;
            }
            s.port = value;
        } else if (w == QLatin1String("--delimiter") || w == QLatin1String("-d")) {
            int value = 0;
            if (!numberArgument(i, QStringLiteral("--delimiter"), delimiterGiven, value)) {
                result.outcome = ParseResult::Error;
                return result;
            }
            s.delimiter = static_cast<unsigned char>(value & 0xFF);
        } else if (w == QLatin1String("--status") || w == QLatin1String("-s")) {
            s.statusWanted = true;
            if (i + 1 < args.size() && !words.at(i + 1).startsWith('-')) {
                s.statusFileName = words.at(i + 1);
                ++i;
            }
        } else if (w == QLatin1String("--oneshot") || w == QLatin1String("-o")) {
            s.oneShot = true;
        } else if (w == QLatin1String("--quiet")) {
            result.quiet = true;
        } else if (w == QLatin1String("--help") || w == QLatin1String("-h")) {
            result.outcome = ParseResult::Help;
            return result;
        } else if (w == QLatin1String("--version") || w == QLatin1String("-V")) {
            result.outcome = ParseResult::Version;
            return result;
        } else if (w == QLatin1String("--listen")) {
            // Checked here, as the port's number is: an address that is no
            // address is reported before a later --help.
            const QString longForm = QStringLiteral("--listen");
            if (listenGiven) {
                result.errorText = optionRepeatedText(longForm);
            } else if (++i >= args.size()) {
                result.errorText = optionMissingArgumentText(longForm);
            } else if (!isListenAddress(args.at(i))) {
                // An empty word too: it would read as no address, every address.
                result.errorText = optionNotAddressText(longForm, args.at(i));
            }
            if (!result.errorText.isNull()) {
                result.outcome = ParseResult::Error;
                return result;
            }
            s.listenAddress = args.at(i);
            listenGiven = true;
        } else if (w == QLatin1String("--port-file")) {
            // Its word is taken whatever it looks like, as the port's is.
            const QString longForm = QStringLiteral("--port-file");
            if (portFileGiven) {
                result.errorText = optionRepeatedText(longForm);
            } else if (++i >= args.size()) {
                result.errorText = optionMissingArgumentText(longForm);
            } else if (words.at(i).isEmpty()) {
                result.errorText = optionEmptyArgumentText(longForm);
            }
            if (!result.errorText.isNull()) {
                result.outcome = ParseResult::Error;
                return result;
            }
            s.portFileName = words.at(i);
            portFileGiven = true;
        } else {
            bool named = false;
            for (int c = 0; c < ChannelCount; ++c) {
                if (matchesFilePattern(w, QLatin1String(filePatterns[c]))) {
                    s.resultFileName[c] = words.at(i);
                    s.resultFileGiven[c] = true;
                    named = true;
                    break;
                }
            }
            if (!named && w.startsWith(QLatin1Char('-')) && !result.ignoredWords.contains(w))
                result.ignoredWords << w;
        }
    }
    s.readyText = composeReadyText(s.port, s.delimiter);
    return result;
}
