// libFuzzer target for the splitter. The input is cut into connection events
// and reads of up to four clients, and the same events are fed twice to the
// real splitter through its feeds, each time writing into a temporary
// directory of its own: once straight, every entry applied on the one
// thread in the order given, and once through the pipeline: each client's
// reads given on a strand of its own, on three threads, cut into pieces
// framed on the others (the least piece made small, so every read of a few
// lines is cut), with a small bound that makes clients wait for their own
// bytes to be written, and applied in whatever order their framing
// completes. The order applied must keep each client's own order and put
// every close before the connects that came after it. The result files, the
// counts and the status record are compared with a small model of the
// framing and routing written here: straight, fed the events as given;
// through the pipeline, fed them in the order the rules applied, so the
// model takes any interleaving of clients open at once.
//
// Input: byte 0 chooses the run settings (which files were named, the
// delimiter, how long an unfinished line is kept in memory before it is
// spooled). Then each op byte: bits 0-1 the kind (0 connect, 1 close,
// 2 a read of the next n bytes, n from the following byte, 3 the same with
// n times 16), bits 2-3 the client. A read of a client not connected
// connects it first; a close of a client not connected is nothing.
#include "clientfeed.h"
#include "pipelinefeed.h"
#include "prefixtable.h"
#include "tracesplitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
const char *const fileNames[ChannelCount] = { "testing.rio", "zorbalt.tpf", "pellixlt.tqf",
                                              "orbancov.tio", "tracer.tdf", "orbout.spt" };
// Stands for the run's directory in the names the model expects.
const char *const dirMark = "<dir>";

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

[[noreturn]] void fail(const char *way, const char *what, const std::string &expected, const std::string &actual)
{
    std::fprintf(stderr, "fuzz_splitter: %s differs (%s)\n--- model (%zu bytes)\n%s\n--- splitter (%zu bytes)\n%s\n",
                 what, way, expected.size(), expected.c_str(), actual.size(), actual.c_str());
    std::abort();
}

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "fuzz_splitter: %s\n", why);
    std::abort();
}

// ------------------------------------------------------------ the events

struct Event
{
    enum Kind { Connect, Read, Close } kind;
    quint64 client;
    std::string bytes;
};

std::vector<Event> parseEvents(const uint8_t *data, size_t size)
{
    std::vector<Event> events;
    std::set<quint64> connected;
    size_t i = 1;
    while (i < size) {
        const uint8_t op = data[i++];
        const quint64 client = 1 + ((op >> 2) & 3);
        const int kind = op & 3;
        if (kind == 1) {
            if (connected.erase(client))
                events.push_back({ Event::Close, client, {} });
            continue;
        }
        if (connected.insert(client).second)
            events.push_back({ Event::Connect, client, {} });
        if (kind == 0)
            continue;
        size_t n = i < size ? data[i++] : 0;
        if (kind == 3)
            n *= 16;
        n = std::min(n, size - i);
        events.push_back({ Event::Read, client, std::string(reinterpret_cast<const char *>(data + i), n) });
        i += n;
    }
    for (quint64 client : connected)
        events.push_back({ Event::Close, client, {} });
    return events;
}

// ------------------------------------------------------------ the runs

// What a run left: the files, the counts, the status record with the run's
// directory written as dirMark.
struct Outcome
{
    std::string content[ChannelCount];
    bool exists[ChannelCount] = {};
    qint64 count[ChannelCount] = {};
    std::string status;
};

// The run settings byte 0 chooses.
struct Choice
{
    unsigned char delimiter;
    bool given[ChannelCount] = {};
    qsizetype holdLimit;

    explicit Choice(uint8_t byte)
    {
        static const unsigned char delimiters[4] = { '^', '\n', '\0', 'A' };
        delimiter = delimiters[(byte >> 4) & 3];
        static const int givenBits[4][2] = { { SPT, 0 }, { RIO, 1 }, { TIO, 2 }, { TDF, 3 } };
        for (const auto &g : givenBits)
            given[g[0]] = (byte >> g[1]) & 1;
        // Small limits send most unfinished lines through the spool.
        static const qsizetype holdLimits[4] = { 16, 64, 1024, 0 };
        holdLimit = holdLimits[(byte >> 6) & 3];
    }
};

// A splitter's settings for a choice, with its files in a fresh directory.
struct Run
{
    QTemporaryDir dir;
    RunSettings settings;
    qsizetype holdLimit = 0;

    explicit Run(const Choice &choice) : holdLimit(choice.holdLimit)
    {
        if (!dir.isValid())
            fail("no temporary directory");
        settings.delimiter = choice.delimiter;
        for (int c = 0; c < ChannelCount; ++c) {
            settings.resultFileGiven[c] = choice.given[c];
            settings.resultFileName[c] = QFile::encodeName(dir.filePath(QLatin1String(fileNames[c])));
        }
        settings.statusWanted = true;
        settings.statusFileName = QFile::encodeName(dir.filePath(QStringLiteral("status.log")));
    }

    void setUp(TraceSplitter &splitter) const
    {
        if (holdLimit)
            splitter.setLineHoldLimit(holdLimit);
    }

    // The files and the status record, once the splitter is gone.
    void collect(Outcome &o) const
    {
        for (int c = 0; c < ChannelCount; ++c) {
            const std::string actual = readFile(QFile::decodeName(settings.resultFileName[c]), &o.exists[c]);
            o.content[c] = c == TIO ? maskDates(actual) : actual;
        }
        bool statusExists = false;
        QByteArray status = QByteArray::fromStdString(readFile(QFile::decodeName(settings.statusFileName), &statusExists));
        status.replace(QFile::encodeName(dir.path()), dirMark);
        o.status = status.toStdString();
    }
};

Outcome runStraight(const Choice &choice, const std::vector<Event> &events)
{
    Run run(choice);
    Outcome o;
    {
        TraceSplitter splitter(run.settings, nullptr);
        run.setUp(splitter);
        std::map<quint64, std::unique_ptr<ClientFeed>> feeds;
        for (const Event &e : events) {
            switch (e.kind) {
            case Event::Connect:
                feeds[e.client] = splitter.connect(e.client);
                break;
            case Event::Read:
                feeds.at(e.client)->received(e.bytes.data(), qint64(e.bytes.size()));
                break;
            case Event::Close:
                feeds.at(e.client)->ended();
                feeds.erase(e.client);
                break;
            }
        }
        feeds.clear();
        splitter.settle();
        for (int c = 0; c < ChannelCount; ++c)
            o.count[c] = splitter.written(c);
    }
    run.collect(o);
    return o;
}

constexpr int PipelineThreads = 3;
// Small: a read of a few lines is cut into pieces.
constexpr qsizetype LeastPiece = 16;

// The events in the order the rules applied them: a client's stream up to
// the end of what an entry was framed from (reads that changed nothing
// shared come with it), the rest at its close.
std::vector<Event> inOrderApplied(const std::vector<Event> &events, const std::vector<pipelinetest::Applied> &applied)
{
    std::map<quint64, std::vector<std::string>> connections;
    for (const Event &e : events) {
        if (e.kind == Event::Connect)
            connections[e.client].emplace_back();
        else if (e.kind == Event::Read)
            connections[e.client].back() += e.bytes;
    }
    std::vector<Event> ordered;
    std::map<quint64, size_t> connection, fed, seen;
    auto upTo = [&](quint64 client, size_t end) {
        const std::string &mine = connections[client][connection[client]];
        end = std::min(end, mine.size());
        if (end > fed[client])
            ordered.push_back({ Event::Read, client, mine.substr(fed[client], end - fed[client]) });
        fed[client] = std::max(fed[client], end);
    };
    using Entry = TraceSplitter::Applied;
    for (const pipelinetest::Applied &a : applied) {
        switch (a.entry) {
        case Entry::Connect:
            connection[a.client] = seen[a.client]++;
            fed[a.client] = 0;
            ordered.push_back({ Event::Connect, a.client, {} });
            break;
        case Entry::Lines:
            upTo(a.client, size_t(a.read));
            break;
        case Entry::Close:
            upTo(a.client, size_t(-1));
            ordered.push_back({ Event::Close, a.client, {} });
            break;
        }
    }
    return ordered;
}

// Through the pipeline: each client's reads given on its own strand, on
// three threads, in pieces framed on the others, applied in whatever order
// their framing completes. The order applied must keep each client's own
// and put every close before the connects given after it; the events are
// then put in that order for the model.
Outcome runPipeline(const Choice &choice, const std::vector<Event> &events, std::vector<Event> *ordered)
{
    Run run(choice);
    Outcome o;
    std::vector<pipelinetest::Given> given;
    std::vector<pipelinetest::Applied> applied;
    qint64 heldLeft = 0;
    using Entry = TraceSplitter::Applied;
    {
        pipelinetest::PipelineFeed pipeline(run.settings, run.holdLimit, PipelineThreads, 64 * 1024);
        pipeline.splitter().setLeastPiece(LeastPiece);
        for (const Event &e : events) {
            switch (e.kind) {
            case Event::Connect:
                pipeline.connect(e.client);
                given.push_back({ Entry::Connect, e.client });
                break;
            case Event::Close:
                pipeline.close(e.client);
                given.push_back({ Entry::Close, e.client });
                break;
            case Event::Read:
                pipeline.read(e.client, QByteArray::fromStdString(e.bytes));
                break;
            }
        }
        pipeline.waitIdle();
        applied = pipeline.applied();
        heldLeft = pipeline.splitter().bound().held();
        for (int c = 0; c < ChannelCount; ++c)
            o.count[c] = pipeline.splitter().written(c);
    }
    if (heldLeft != 0)
        fail(("the bound still counts " + std::to_string(heldLeft) + " bytes").c_str());
    const QByteArray broken = pipelinetest::checkOrder(given, applied);
    if (!broken.isEmpty())
        fail(broken.constData());
    *ordered = inOrderApplied(events, applied);
    run.collect(o);
    return o;
}

void compare(const char *way, const Outcome &o, const Model &model)
{
    for (int c = 0; c < ChannelCount; ++c) {
        if (o.count[c] != model.count[c])
            fail(way, fileNames[c], "count " + std::to_string(model.count[c]), "count " + std::to_string(o.count[c]));
        if (o.exists[c] != model.exists[c])
            fail(way, fileNames[c], model.exists[c] ? "a file" : "no file", o.exists[c] ? "a file" : "no file");
        if (o.content[c] != model.content[c])
            fail(way, fileNames[c], model.content[c], o.content[c]);
    }
    if (o.status != model.status)
        fail(way, "status.log", model.status, o.status);
}
}

// The model's files for the events in the order given.
Model modelOf(const Choice &choice, const std::vector<Event> &events)
{
    Model model;
    model.delimiter = static_cast<char>(choice.delimiter);
    for (int c = 0; c < ChannelCount; ++c) {
        model.given[c] = choice.given[c];
        model.names[c] = std::string(dirMark) + '/' + fileNames[c];
    }
    for (const Event &e : events) {
        const int client = int(e.client);
        switch (e.kind) {
        case Event::Connect:
            model.connect(client);
            break;
        case Event::Read:
            model.read(client, e.bytes);
            break;
        case Event::Close:
            model.close(client);
            break;
        }
    }

    return model;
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
    const Choice choice(data[0]);
    const std::vector<Event> events = parseEvents(data, size);

    compare("straight", runStraight(choice, events), modelOf(choice, events));
    std::vector<Event> ordered;
    const Outcome piped = runPipeline(choice, events, &ordered);
    compare("through the pipeline", piped, modelOf(choice, ordered));
    return 0;
}

