// libFuzzer target for the splitter. The input is cut into connection events
// and reads of up to four clients, fed to the real splitter writing into a
// temporary directory, and the result and status files are compared with a
// small model of the framing and routing written here.
//
// Input: byte 0 chooses the run settings (which files were named, the
// delimiter, how long an unfinished line is kept in memory before it is
// spooled). Then each op byte: bits 0-1 the kind (0 connect, 1 close,
// 2 a read of the next n bytes, n from the following byte, 3 the same with
// n times 16), bits 2-3 the client.
#include "prefixtable.h"
#include "tracesplitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {
const char *const fileNames[ChannelCount] = { "testing.rio", "zorbalt.tpf", "pellixlt.tqf",
                                              "orbancov.tio", "tracer.tdf", "orbout.spt" };

// Stands for the trace server: it names the client of each signal.
class FakeServer : public QObject
{
    Q_OBJECT
public:
    void connectClient(quint64 c) { emit newConnect(c); }
    void closeClient(quint64 c) { emit endConnect(c); }
    void read(quint64 c, const std::string &bytes)
    {
        // A copy of its own, with the zero byte after it, as the server hands it.
        const QByteArray block(bytes.data(), qsizetype(bytes.size()));
        emit traceBlock(c, block.constData(), int(block.size()));
    }

signals:
    void newConnect(quint64 client);
    void endConnect(quint64 client);
    void traceBlock(quint64 client, const char *data, int count);
};

// ------------------------------------------------------------ the model

int modelChannel(const std::string &line)
{
    static const std::set<std::string> tdf = { "AC", "BA", "CI", "CS", "DB", "DI", "EA", "ED", "GL", "HS", "ID",
                                               "IN", "LE", "LK", "LS", "MC", "ME", "MR", "MS", "NI", "NO", "OT",
                                               "SA", "SI", "SO", "ST", "SY", "TI", "TM", "TS", "TU", "TX", "US" };
    static const std::set<std::string> tio = { "CO", "DC", "DT", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };
    std::string code = line.substr(0, 2);
    if (code.size() < 2)
        code += '\0';
    if (tdf.count(code))
        return TDF;
    if (tio.count(code))
        return TIO;
    if (code == "SF")
        return SPT;
    return RIO;
}

bool modelValidRio(const std::string &line)
{
    // Each pattern ends in ".*$" where "." takes any byte: only the
    // beginning of the line matters.
    static const std::regex patterns[] = {
        std::regex("[A-EGHIJ-ORTV-Z][0-9]"), std::regex("[a-df-z][0-9]"), std::regex("f[bt][0-9]"),
        std::regex("i[c-e][0-9]"),           std::regex("sd[0-9]"),       std::regex("t[fn][0-9]"),
        std::regex("ORBAN Scenaria "),
    };
    for (const std::regex &p : patterns)
        if (std::regex_search(line, p, std::regex_constants::match_continuous))
            return true;
    return false;
}

struct Model
{
    bool given[ChannelCount] = {};
    char delimiter = '^';
    std::string names[ChannelCount];
    std::string statusName;

    struct Client
    {
        bool inBlock = false;
        std::string line;
    };
    std::map<int, Client> clients;
    std::string content[ChannelCount];
    bool exists[ChannelCount] = {};
    long count[ChannelCount] = {};
    std::string status;
    bool removeRio = false;
    bool removeTdf = false;
    bool noLineRejected = true;
    int openChannel = -1; // the file of the last line written since a close
    std::set<int> writers[ChannelCount];

    void connect(int c)
    {
        clients[c] = Client();
        removeRio = removeTdf = noLineRejected = true;
    }

    void close(int c)
    {
        clients.erase(c);
        for (auto &w : writers)
            w.erase(c);
        openChannel = -1;
        static const int order[ChannelCount] = { RIO, TIO, TDF, TPF, TQF, SPT };
        static const char *const tags[ChannelCount] = { "RIO", "TPF", "TQF", "TIO", "TDF", "SPT" };
        for (int ch : order)
            status += "#" + std::to_string(count[ch]) + " blocks have been written into the " + tags[ch] + " file\n";
        for (int ch : order)
            if (count[ch] > 0)
                status += std::string(tags[ch]) + " " + names[ch];
    }

    void read(int c, const std::string &bytes)
    {
        Client &cl = clients[c];
        for (char b : bytes) {
            if (!cl.inBlock) {
                cl.inBlock = b == delimiter;
                continue;
            }
            if (b == delimiter) {
                cl.inBlock = false;
                continue;
            }
            cl.line += b;
            if (b == '\n') {
                const std::string line = cl.line;
                cl.line.clear();
                split(c, line);
            }
        }
    }

    void removeStale(int ch)
    {
        if (openChannel == ch || !writers[ch].empty())
            return;
        content[ch].clear();
        exists[ch] = false;
    }

    void write(int c, int ch, const std::string &text)
    {
        content[ch] += text;
        exists[ch] = true;
        ++count[ch];
        writers[ch].insert(c);
        openChannel = ch;
    }

    void split(int c, const std::string &line)
    {
        const int ch = modelChannel(line);
        int d = ch;
        if (given[SPT]) {
            if (ch == RIO && !(given[RIO] && modelValidRio(line)))
                d = SPT;
            else if ((ch == TIO || ch == TDF) && !given[ch])
                d = SPT;
        }
        if (d == RIO) {
            if (removeRio)
                removeStale(RIO);
            removeRio = false;
            write(c, RIO, line);
        } else if (d == TDF) {
            if (removeTdf)
                removeStale(TDF);
            removeTdf = false;
            write(c, TDF, line);
        } else if (d == TIO) {
            // The date is the receiver's clock: compared masked.
            write(c, TIO, line.compare(0, 2, "DT") == 0 ? "DT \"" + std::string(24, '#') + "\"\n" : line);
        } else if (noLineRejected) {
            removeStale(SPT);
            noLineRejected = false;
            if (line != "tdp end\n")
                write(c, SPT, line);
        } else {
            write(c, SPT, line);
        }
    }
};

// The timestamps of rewritten date lines, masked like the model's.
std::string maskDates(std::string text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - pos == 30 && text.compare(pos, 4, "DT \"") == 0 && text.compare(end - 2, 2, "\"\n") == 0)
            text.replace(pos + 4, 24, std::string(24, '#'));
        pos = end;
    }
    return text;
}

std::string readFile(const QString &path, bool *exists)
{
    QFile f(path);
    *exists = f.open(QIODevice::ReadOnly);
    const QByteArray bytes = *exists ? f.readAll() : QByteArray();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

[[noreturn]] void mismatch(const char *what, const std::string &expected, const std::string &actual)
{
    std::fprintf(stderr, "fuzz_splitter: %s differs\n--- model (%zu bytes)\n%s\n--- splitter (%zu bytes)\n%s\n",
                 what, expected.size(), expected.c_str(), actual.size(), actual.c_str());
    std::abort();
}
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 0;

    Model model;
    RunSettings settings;
    const uint8_t choice = data[0];
    static const char delimiters[4] = { '^', '\n', '\0', 'A' };
    model.delimiter = delimiters[(choice >> 4) & 3];
    settings.delimiter = static_cast<unsigned char>(model.delimiter);
    const int givenBits[4][2] = { { SPT, 0 }, { RIO, 1 }, { TIO, 2 }, { TDF, 3 } };
    for (const auto &g : givenBits)
        settings.resultFileGiven[g[0]] = model.given[g[0]] = (choice >> g[1]) & 1;
    for (int c = 0; c < ChannelCount; ++c) {
        settings.resultFileName[c] = QFile::encodeName(dir.filePath(QLatin1String(fileNames[c])));
        model.names[c] = settings.resultFileName[c].toStdString();
    }
    settings.statusWanted = true;
    settings.statusFileName = QFile::encodeName(dir.filePath(QStringLiteral("status.log")));

    {
        FakeServer server;
        TraceSplitter splitter(settings);
        // Small limits send most unfinished lines through the spool.
        static const qsizetype holdLimits[4] = { 16, 64, 1024, 0 };
        if (const qsizetype limit = holdLimits[(choice >> 6) & 3])
            splitter.setLineHoldLimit(limit);
        QObject::connect(&server, &FakeServer::newConnect, &splitter, &TraceSplitter::newConnect);
        QObject::connect(&server, &FakeServer::endConnect, &splitter, &TraceSplitter::endConnect);
        QObject::connect(&server, &FakeServer::traceBlock, &splitter, &TraceSplitter::traceBlock);
        std::set<int> connected;
        size_t i = 1;
        while (i < size) {
            const uint8_t op = data[i++];
            const int client = 1 + ((op >> 2) & 3);
            const int kind = op & 3;
            if (kind == 1) {
                if (connected.erase(client)) {
                    server.closeClient(quint64(client));
                    model.close(client);
                }
                continue;
            }
            if (!connected.count(client)) {
                connected.insert(client);
                server.connectClient(quint64(client));
                model.connect(client);
            }
            if (kind == 0)
                continue;
            size_t n = i < size ? data[i++] : 0;
            if (kind == 3)
                n *= 16;
            n = std::min(n, size - i);
            const std::string bytes(reinterpret_cast<const char *>(data + i), n);
            i += n;
            server.read(quint64(client), bytes);
            model.read(client, bytes);
        }
        for (int client : connected) {
            server.closeClient(quint64(client));
            model.close(client);
        }
        for (int c = 0; c < ChannelCount; ++c)
            if (splitter.blockCount(c) != model.count[c])
                mismatch(fileNames[c], "count " + std::to_string(model.count[c]),
                         "count " + std::to_string(splitter.blockCount(c)));
    }

    for (int c = 0; c < ChannelCount; ++c) {
        bool exists = false;
        const std::string actual = readFile(QFile::decodeName(settings.resultFileName[c]), &exists);
        if (exists != model.exists[c])
            mismatch(fileNames[c], model.exists[c] ? "a file" : "no file", exists ? "a file" : "no file");
        const std::string shown = c == TIO ? maskDates(actual) : actual;
        if (shown != model.content[c])
            mismatch(fileNames[c], model.content[c], shown);
    }
    bool statusExists = false;
    const std::string status = readFile(QFile::decodeName(settings.statusFileName), &statusExists);
    if (status != model.status)
        mismatch("status.log", model.status, status);
    return 0;
}

#include "fuzz_splitter.moc"
