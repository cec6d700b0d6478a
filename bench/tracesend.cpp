// tracesend: streams a trace to the receiver over TCP as fast as it takes it.
//
// The trace is generated into memory once (or read from a file), framed with
// the delimiter one or several lines per block, then written in big chunks.
// It can also write the framed stream and the result files the receiver must
// produce from it, so a benchmark can check the receiver's output byte for
// byte. Plain POSIX, or Winsock on Windows: the benchmark must not share code
// with what it measures.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <chrono>
#include <thread>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// The few calls that differ: binary C-runtime files, Winsock sockets.
namespace {
// The lines come from a file or the seeded generator, are held whole in memory, framed into one
// stream and sent over a single connection. The expected result files are derived from the
// unframed lines, so they are written before main frames the lines and releases them. Counting,
// framing and dumping all finish before the connection is made, which leaves only the send loop
// between the two clock readings. Thin wrappers hide the differing socket and directory calls, and
// an error that cannot be retried prints a message and exits with status 1.
constexpr int O_CLOEXEC = O_BINARY | O_NOINHERIT;
// Winsock raises no SIGPIPE, so the flag passed to send has nothing to suppress here.
constexpr int MSG_NOSIGNAL = 0;
using SocketHandle = SOCKET;
int makeDirectory(const char *dir) { return ::_mkdir(dir); }
void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
int closeSocket(SocketHandle s) { return ::closesocket(s) == 0 ? 0 : -1; }
bool validSocket(SocketHandle s) { return s != INVALID_SOCKET; }
int socketError() { return ::WSAGetLastError(); }
const char *socketErrorText(int error)
{
    // Static because the pointer outlives the call. The next call overwrites the text, which does
    // not matter to callers that pass it straight to fail.
    static char text[256];
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(error), 0, text,
                        sizeof text, nullptr))
        std::snprintf(text, sizeof text, "Winsock error %d", error);
    return text;
}
constexpr int RefusedError = WSAECONNREFUSED;
constexpr int InterruptedError = WSAEINTR;
// Ties Winsock's startup and cleanup to an object's lifetime. It must exist before the first
// socket call and outlive the last one, so main declares it just ahead of connectTo.
struct Winsock
{
    Winsock()
    {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            std::fputs("tracesend: Winsock does not start\n", stderr), std::exit(1);
    }
    ~Winsock() { ::WSACleanup(); }
};
}
#else
namespace {
using SocketHandle = int;
int makeDirectory(const char *dir) { return ::mkdir(dir, 0777); }
void pauseMs(int ms) { ::usleep(useconds_t(ms) * 1000); }
int closeSocket(SocketHandle s) { return ::close(s); }
bool validSocket(SocketHandle s) { return s >= 0; }
int socketError() { return errno; }
const char *socketErrorText(int error) { return std::strerror(error); }
constexpr int RefusedError = ECONNREFUSED;
constexpr int InterruptedError = EINTR;
// Nothing to start: the sockets are the system's own.
struct Winsock
{
    // Written out so that main can declare a const object without an initializer, the same way on
    // both platforms.
    Winsock() { }
};
}
#endif

namespace {

// The values are indexes into ResultFileName, Options::mix and the contents array of
// writeExpected, and give the order of the --mix weights. Reordering them means reordering all of
// those.
enum Channel { Tracing, Coverage, Testing, ToSplit, ChannelCount };

// The receiver's default result file of each channel.
const char *const ResultFileName[ChannelCount] = { "tracer.tdf", "orbancov.tio", "testing.rio", "orbout.spt" };

// Line codes of each routed channel. "DT" is left out of the coverage codes:
// the receiver rewrites those lines with the time of day, which no one can
// predict byte for byte.
const char *const TracingCodes[] = { "AC", "BA", "CI", "CS", "DB", "DI", "EA", "ED", "GL", "HS", "ID",
                                     "IN", "LE", "LK", "LS", "MC", "ME", "MR", "MS", "NI", "NO", "OT",
                                     "SA", "SI", "SO", "ST", "SY", "TI", "TM", "TS", "TU", "TX", "US" };
// generateLines picks from these tables by their element count and channelOf searches them, so a
// new code reaches both. It can also change the stream that a given seed produces.
const char *const CoverageCodes[] = { "CO", "DC", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };

// The initializers are the defaults that usage prints in parentheses; the two have to be changed
// together. The pointers refer to argv words or literals and own nothing.
struct Options
{
    const char *host = "127.0.0.1";
    int port = 0; // 0: send nothing
    long long lines = 2000000;
    int length = 40;
    int perBlock = 1;
    std::uint64_t seed = 1;
    std::array<int, ChannelCount> mix { 80, 10, 10, 0 };
    int delimiter = 94;
    const char *file = nullptr;
    bool raw = false;
    long chunk = 256 * 1024;
    long connectTimeoutMs = 5000;
    const char *expectDir = nullptr;
    const char *dumpFile = nullptr;
};

// Being noreturn, it lets callers go on after a failed check without a return of their own. It
// leaves through exit, so buffered standard output is still flushed.
[[noreturn]] void fail(const char *what, const char *detail = nullptr)
{
    if (detail)
        std::fprintf(stderr, "tracesend: %s: %s\n", what, detail);
    else
        std::fprintf(stderr, "tracesend: %s\n", what);
    std::exit(1);
}

void usage(FILE *out)
{
    std::fputs("usage: tracesend [options]\n"
               "  --port N             send to HOST:N (without it nothing is sent)\n"
               "  --host ADDR          IPv4 address to send to (127.0.0.1)\n"
               "  --lines N            lines to generate (2000000)\n"
               "  --length N           mean line length in bytes, line feed included (40)\n"
               "  --per-block K        lines per block (1)\n"
               "  --seed S             generator seed (1)\n"
               "  --mix T,C,R[,S]      weights of tracing, coverage, test-result and\n"
               "                       to-be-split lines (80,10,10,0)\n"
               "  --delimiter D        delimiter byte (94)\n"
               "  --file PATH          frame the lines of PATH instead of generating lines\n"
               "  --raw                with --file: send its bytes as they are\n"
               "  --chunk BYTES        bytes per write (262144)\n"
               "  --connect-timeout MS retry a refused connection this long (5000)\n"
               "  --expect DIR         write the result files the receiver must make into DIR\n"
               "  --dump FILE          write the stream as sent to FILE\n"
               "Prints lines=, stream_bytes= and, after sending, first_byte_ns= and\n"
               "last_byte_ns= (CLOCK_MONOTONIC) on standard output.\n",
               out);
}

// Accepts a word only if strtoll consumes it to the end and the value lies in [min, max]. "12x"
// stops at the x and is refused, and an empty word leaves end at its start.
long long parseNumber(const char *option, const char *word, long long min, long long max)
{
    char *end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(word, &end, 10);
    if (errno != 0 || end == word || *end != '\0' || value < min || value > max)
        fail("bad number for option", option);
    return value;
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        // Captures i by reference and advances it, so the loop's own increment then steps past the
        // value to the next option.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                fail("missing argument to option", argv[i]);
            return argv[++i];
        };
        if (w == "--port") {
            o.port = int(parseNumber("--port", next(), 1, 65535));
        } else if (w == "--host") {
            o.host = next();
        } else if (w == "--lines") {
            o.lines = parseNumber("--lines", next(), 0, 1LL << 40);
        } else if (w == "--length") {
            // Four bytes is the shortest line generateLines can make: two code bytes, a space and
            // the line feed.
            o.length = int(parseNumber("--length", next(), 4, 1 << 20));
        } else if (w == "--per-block") {
            o.perBlock = int(parseNumber("--per-block", next(), 1, 1 << 20));
        } else if (w == "--seed") {
            o.seed = std::uint64_t(parseNumber("--seed", next(), 0, INT64_MAX));
        } else if (w == "--mix") {
            std::string list = next();
            // Clears all four weights first, so a list of three leaves the to-be-split weight at 0
            // whatever an earlier --mix had set.
            o.mix = { 0, 0, 0, 0 };
            int n = 0;
            size_t start = 0;
            // The comparison includes the end of the list so that a trailing comma yields one
            // more, empty part. "80,10,10," reaches parseNumber with an empty word and is refused
            // instead of passing as three weights.
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                const std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (n == ChannelCount)
                    fail("too many weights for option", "--mix");
                o.mix[size_t(n++)] = int(parseNumber("--mix", part.c_str(), 0, 1000000));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // A zero total would leave generateLines no channel to pick. With each weight at most
            // 1000000, the sum stays far inside an int.
            if (n < 3 || o.mix[0] + o.mix[1] + o.mix[2] + o.mix[3] == 0)
                fail("option --mix wants three or four weights, not all zero");
        } else if (w == "--delimiter") {
            o.delimiter = int(parseNumber("--delimiter", next(), 0, 255));
        } else if (w == "--file") {
            o.file = next();
        } else if (w == "--raw") {
            o.raw = true;
        } else if (w == "--chunk") {
            o.chunk = long(parseNumber("--chunk", next(), 1, 1 << 30));
        } else if (w == "--connect-timeout") {
            o.connectTimeoutMs = long(parseNumber("--connect-timeout", next(), 0, 3600000));
        } else if (w == "--expect") {
            o.expectDir = next();
        } else if (w == "--dump") {
            o.dumpFile = next();
        } else if (w == "--help" || w == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            usage(stderr);
            fail("unknown option", argv[i]);
        }
    }
    // Combinations are checked after the loop, so the order of the options on the command line
    // does not matter.
    if (o.raw && !o.file)
        fail("--raw needs --file");
    if (o.raw && o.expectDir)
        fail("--expect cannot predict the output of a --raw stream");
    if (o.delimiter == '\n')
        fail("a line-feed delimiter completes no line");
    return o;
}

// splitmix64: small, fast and the same everywhere, so a seed names a stream.
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) { }
    std::uint64_t next()
    {
        // The state just moves on by a fixed step and the mixing works on a copy, so the sequence
        // depends on the seed alone.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for n far below 2^32.
    unsigned below(unsigned n) { return unsigned((next() >> 32) * n >> 32); }

private:
    std::uint64_t m_state;
};

// Generates the lines, one after the other, into one buffer.
std::string generateLines(const Options &o)
{
    // Printable text like a trace's function names and values; the delimiter
    // is taken out whatever it is.
    std::string alphabet;
    for (const char *p = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_  (),=.:;-+*/"; *p; ++p) {
        // Compared as char, the same conversion main uses for frame, so delimiters above 127 match
        // even where char is signed. The space is in the list twice, making it twice as likely as
        // any other character; both copies go if it is the delimiter.
        if (*p != char(o.delimiter))
            alphabet += *p;
    }
    // sizeof also counts the closing zero byte, hence the minus one where a letter is picked.
    static const char TestingLetters[] = "ABCDEGHIJKLMNORTVWXYZ";
    const int total = o.mix[0] + o.mix[1] + o.mix[2] + o.mix[3];
    const int spread = o.length / 4;
    const int width = 2 * spread + 1;

    std::string out;
    // Room for the longest possible lines, so appending does not reallocate: length 40 reserves 51
    // bytes a line, while the longest has 50.
    out.reserve(size_t(o.lines) * size_t(o.length + spread + 1));
    Random rnd(o.seed);
    char code[2];
    for (long long i = 0; i < o.lines; ++i) {
        // Walks the weights to turn one number into a channel. With 80,10,10,0 a pick of 85 loses
        // 80, and the remaining 5 is below 10, so the line is Coverage. Since pick starts below
        // the total, the walk stops inside the array, and a channel of weight 0 is not chosen.
        int pick = int(rnd.below(unsigned(total)));
        int channel = 0;
        while (pick >= o.mix[size_t(channel)])
            pick -= o.mix[size_t(channel++)];
        switch (channel) {
        case Tracing: {
            const char *c = TracingCodes[rnd.below(sizeof TracingCodes / sizeof *TracingCodes)];
            code[0] = c[0];
            code[1] = c[1];
            break;
        }
        case Coverage: {
            const char *c = CoverageCodes[rnd.below(sizeof CoverageCodes / sizeof *CoverageCodes)];
            code[0] = c[0];
            code[1] = c[1];
            break;
        }
        case Testing:
            // A capital and a digit: no line code, and a valid test-result line.
            code[0] = TestingLetters[rnd.below(sizeof TestingLetters - 1)];
            code[1] = char('0' + rnd.below(10));
            break;
        // ToSplit: the one code that channelOf assigns to that channel.
        default:
            code[0] = 'S';
            code[1] = 'F';
            break;
        }
        // Spreads lengths evenly around the mean: for 40, spread is 10 and width 21, giving 30 to
        // 50. The number of random draws per line depends on this length, so changing the formula
        // changes all later lines of a seed.
        const int length = o.length - spread + int(rnd.below(unsigned(width)));
        out += code[0];
        out += code[1];
        out += ' ';
        // Starts at 3 for the code and space already written and stops one short for the line
        // feed, so the line has length bytes in all.
        for (int k = 3; k < length - 1; ++k)
            out += alphabet[rnd.below(unsigned(alphabet.size()))];
        out += '\n';
    }
    return out;
}

// Returns the bytes unchanged, with zero bytes and any unfinished last line kept; writeExpected
// and frame deal with those.
std::string readFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path, std::strerror(errno));
    std::string data;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path, std::strerror(errno));
        }
        if (n == 0)
            break;
        data.append(buffer, size_t(n));
    }
    ::close(fd);
    return data;
}

// Counts line feeds, so an unfinished last line is framed and sent but not included in lines=.
long long countLines(const std::string &text)
{
    long long n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// Frames the lines perBlock to a block. A trailing piece without a line
// feed goes in the last block, as a line the receiver keeps waiting for.
std::string frame(const std::string &lines, int perBlock, char delimiter)
{
    // Also guards generated lines: their code and the space after it do not come from the filtered
    // alphabet.
    if (lines.find(delimiter) != std::string::npos)
        fail("the trace holds the delimiter byte, which cannot be sent inside a block");
    std::string out;
    // An estimate for the delimiters. One 40-byte line per block adds 2 bytes in 40, below the
    // sixteenth reserved; shorter lines may make the string grow.
    out.reserve(lines.size() + lines.size() / 16 + 16);
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = start;
        // Moves end past up to perBlock line feeds. With two lines per block and ^ as delimiter,
        // the lines a, b and c become ^a\nb\n^^c\n^. The last block may hold fewer lines, and
        // empty input gives no block at all.
        for (int k = 0; k < perBlock && end < lines.size(); ++k) {
            const size_t lf = lines.find('\n', end);
            end = lf == std::string::npos ? lines.size() : lf + 1;
        }
        out += delimiter;
        out.append(lines, start, end - start);
        out += delimiter;
        start = end;
    }
    return out;
}

// Sorts one complete line by its first two bytes; length includes the line feed. Whatever matches
// no code goes to Testing, while a DT line ends the program because its output cannot be foretold.
int channelOf(const char *line, size_t length)
{
    if (length < 3) // a line feed, or one byte and a line feed
        return Testing;
    for (const char *c : TracingCodes)
        if (line[0] == c[0] && line[1] == c[1])
            return Tracing;
    for (const char *c : CoverageCodes)
        if (line[0] == c[0] && line[1] == c[1])
            return Coverage;
    if (line[0] == 'D' && line[1] == 'T')
        fail("the trace holds a \"DT\" line, rewritten by the receiver with the time of day; cannot --expect it");
    if (line[0] == 'S' && line[1] == 'F')
        return ToSplit;
    return Testing;
}

// write may take only part of the data, so the loop continues from where it stopped and repeats an
// interrupted call. The name serves just for the error message.
void writeWhole(int fd, const char *data, size_t size, const char *name)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(name, std::strerror(errno));
        }
        data += n;
        size -= size_t(n);
    }
}

void writeFile(const std::string &path, const std::string &data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(path.c_str(), std::strerror(errno));
    writeWhole(fd, data.data(), data.size(), path.c_str());
    // Some file systems report a failed write only at close, so its result counts as part of
    // writing.
    if (::close(fd) != 0)
        fail(path.c_str(), std::strerror(errno));
}

// What the receiver, started with its default file names in an empty
// directory, writes for these lines: each complete line appended to its
// channel's file; files of channels without a line are not created.
void writeExpected(const std::string &lines, const char *dir)
{
    // An existing directory is accepted, so a benchmark can reuse it. Only the last path component
    // is created.
    if (makeDirectory(dir) != 0 && errno != EEXIST)
        fail(dir, std::strerror(errno));
    std::array<std::string, ChannelCount> contents;
    size_t start = 0;
    while (start < lines.size()) {
        const size_t lf = lines.find('\n', start);
        // An unfinished last line belongs in no result file, since the receiver is still waiting
        // for its end.
        if (lf == std::string::npos)
            break;
        const size_t length = lf + 1 - start;
        if (std::memchr(lines.data() + start, '\0', length))
            fail("the trace holds a zero byte; cannot --expect it");
        contents[size_t(channelOf(lines.data() + start, length))].append(lines, start, length);
        start = lf + 1;
    }
    // Settles every channel's file. One without lines is deleted, because a file left by an
    // earlier run would look like expected output; its absence is no error.
    for (int c = 0; c < ChannelCount; ++c) {
        const std::string path = std::string(dir) + "/" + ResultFileName[c];
        if (!contents[size_t(c)].empty())
            writeFile(path, contents[size_t(c)]);
        else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            fail(path.c_str(), std::strerror(errno));
    }
}

// A monotonic clock, unaffected by changes to the time of day. Its origin is arbitrary, so a
// reading has meaning only against others from the same clock on the same machine.
long long nowNs()
{
#ifdef _WIN32
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
#endif
}

// Returns a connected socket that the caller must close. Each attempt uses a new socket, since the
// state of one whose connect failed is not portable.
SocketHandle connectTo(const Options &o)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(o.port));
    if (::inet_pton(AF_INET, o.host, &address.sin_addr) != 1)
        fail("not an IPv4 address", o.host);
    // Milliseconds to nanoseconds: 5000 becomes 5000000000. A timeout of 0 still allows one
    // attempt, as the deadline is checked after a refusal.
    const long long deadline = nowNs() + o.connectTimeoutMs * 1000000LL;
    while (true) {
#ifdef _WIN32
        const SocketHandle fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
        const SocketHandle fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        if (!validSocket(fd))
            fail("socket", socketErrorText(socketError()));
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return fd;
        // Saved before closeSocket, which may overwrite the error code.
        const int error = socketError();
        closeSocket(fd);
        // A listener that is still starting refuses; give it a little time.
        if (error != RefusedError || nowNs() >= deadline)
            fail("connect", socketErrorText(error));
        pauseMs(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parseOptions(argc, argv);

    std::string lines;
    std::string stream;
    if (o.file) {
        lines = readFile(o.file);
        // Hands over the file's bytes without copying. As nothing is counted in this mode, no
        // lines= is printed.
        if (o.raw)
            stream.swap(lines);
    } else {
        lines = generateLines(o);
    }
    if (!o.raw) {
        if (o.expectDir)
            writeExpected(lines, o.expectDir);
        const long long n = countLines(lines);
        stream = frame(lines, o.perBlock, char(o.delimiter));
        // Swapping with a temporary gives the memory back, where clear could keep it allocated;
        // framing has just made a second copy of the trace.
        std::string().swap(lines);
        std::printf("lines=%lld\n", n);
    }
    std::printf("stream_bytes=%zu\n", stream.size());
    // Output to a pipe is buffered, so without the flush a waiting script would not see the sizes
    // until the sending is over.
    std::fflush(stdout);
    // Comes before the port check, so a stream can be dumped without being sent.
    if (o.dumpFile)
        writeFile(o.dumpFile, stream);
    if (o.port == 0)
        return 0;

    const Winsock winsock;
    const SocketHandle fd = connectTo(o);
    const char *p = stream.data();
    size_t left = stream.size();
    // Read after connecting, so time spent retrying a refused connection is not measured.
    const long long first = nowNs();
    while (left > 0) {
        // The cast fits because --chunk is limited to 2^30. With 400000 bytes left and the default
        // chunk, a call offers 262144; if all are taken, the next offers 137856. send may take
        // fewer, so p and left follow its result.
        const ssize_t n = ::send(fd, p, int(left < size_t(o.chunk) ? left : size_t(o.chunk)), MSG_NOSIGNAL);
        if (n < 0) {
            if (socketError() == InterruptedError)
                continue;
            fail("send", socketErrorText(socketError()));
        }
        p += n;
        left -= size_t(n);
    }
    // Marks when the system accepted the last bytes, which may be before the receiver has read
    // them.
    const long long last = nowNs();
    if (closeSocket(fd) != 0)
        fail("close", socketErrorText(socketError()));
    std::printf("first_byte_ns=%lld\nlast_byte_ns=%lld\n", first, last);
    return 0;
}
