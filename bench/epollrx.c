/* epollrx: a one-thread receiver with epoll, the yardstick of the crowd,
 * storm and fairness cases. Listens on 127.0.0.1:PORT with the receiver's
 * backlog (1024), accepts every connection that comes, as many as come,
 * and serves them all from one thread: epoll, level-triggered, one
 * nonblocking read of up to 256 KiB per ready connection per round, so
 * each ready connection gets one turn a round whatever the others send.
 * Every read is framed as the receiver frames: blocks open and close at
 * the delimiter (^, 94), bytes outside blocks are dropped, a line ends with
 * its line feed and may go on over several blocks and reads; each
 * connection has its own block state and unfinished line, dropped at its
 * end. Each whole line goes by its first two bytes to the receiver's
 * default file in DIR (the working directory without --dir); after each
 * round, one write per file of the lines the round completed.
 *
 * Left out, as the cases it serves never call for them: the removal of
 * stale files (every file is appended to), the date lines' rewriting
 * (written as they came), file names and the fallback mode, the status
 * record, a bound on memory (a long unfinished line stays in memory).
 * Every failure is fatal. Prints "listening" once it listens; ends at
 * SIGTERM or SIGINT, or once --clients N connections have ended, and
 * prints connections=, bytes=, utime_s=, stime_s=. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#define PROGRAM_NAME "epollrx"
#include "benchsupport.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "find_special takes the lowest flagged byte of a word for the first: little-endian only"
#endif

enum { ReadSize = 256 * 1024, Delimiter = '^', MaxEvents = 256 };

/* The result files, in the receiver's channel order. */
enum { RIO, TPF, TQF, TIO, TDF, SPT, Files };
static const char *const file_names[Files] = { "testing.rio", "zorbalt.tpf", "pellixlt.tqf",
                                               "orbancov.tio", "tracer.tdf", "orbout.spt" };
static const char *const tdf_codes[] = { "AC", "BA", "CI", "CS", "DB", "DI", "EA", "ED", "GL", "HS", "ID",
                                         "IN", "LE", "LK", "LS", "MC", "ME", "MR", "MS", "NI", "NO", "OT",
                                         "SA", "SI", "SO", "ST", "SY", "TI", "TM", "TS", "TU", "TX", "US" };
static const char *const tio_codes[] = { "CO", "DC", "DT", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };

/* Indexed by first byte << 8 | second byte; 0 (RIO) for unknown codes. */
static unsigned char file_of_code[65536];

struct buffer {
    char *data;
    size_t size, capacity;
};

struct connection {
    int in_block;
    struct buffer line; /* the unfinished line */
};

static struct buffer batches[Files]; /* what this round completed for each file */
static int file_fds[Files] = { -1, -1, -1, -1, -1, -1 };
static int dir_fd = AT_FDCWD;
static char read_buffer[ReadSize];
static struct connection **connections; /* by descriptor */
static int connection_slots;
static volatile sig_atomic_t stopping;

static void on_stop(int sig)
{
    (void)sig;
    stopping = 1;
}

static inline void append(struct buffer *b, const char *p, size_t n)
{
    grow_to(&b->data, &b->capacity, b->size + n, 64 * 1024);
    memcpy(b->data + b->size, p, n);
    b->size += n;
}

/* The first line feed or delimiter in [p, end), or end. Over the first 64
 * bytes eight at a time, each word compared with both by the classic test
 * for a zero byte (the lowest flagged byte is exact; little-endian, so it
 * is the first); a longer line with the library's scans, one for its line
 * feed and one for a delimiter before it. */
static inline const char *find_special(const char *p, const char *end)
{
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    for (int words = 0; words < 8 && end - p >= 8; ++words, p += 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        uint64_t a = v ^ (ones * '\n'), b = v ^ (ones * Delimiter);
        uint64_t hit = (((a - ones) & ~a) | ((b - ones) & ~b)) & highs;
        if (hit)
            return p + (__builtin_ctzll(hit) >> 3);
    }
    if (end - p < 8) {
        while (p < end && *p != '\n' && *p != Delimiter)
            ++p;
        return p;
    }
    const char *lf = memchr(p, '\n', (size_t)(end - p));
    const char *stop = lf ? lf : end;
    const char *delimiter = memchr(p, Delimiter, (size_t)(stop - p));
    return delimiter ? delimiter : stop;
}

/* The batch of a line's file, by its first two bytes (a line of one byte
 * has a zero second byte). */
static inline struct buffer *batch_of(const char *line, size_t length)
{
    unsigned second = length > 1 ? (unsigned char)line[1] : 0u;
    return &batches[file_of_code[(unsigned)(unsigned char)line[0] << 8 | second]];
}

/* Frames one read of a connection: each whole line appended to its file's
 * batch, consecutive lines of one file inside a block copied at once. */
static void frame(struct connection *c, const char *p, const char *end)
{
    while (p < end) {
        if (!c->in_block) {
            const char *open = *p == Delimiter ? p : memchr(p, Delimiter, (size_t)(end - p));
            if (!open)
                return;
            c->in_block = 1;
            p = open + 1;
            continue;
        }
        const char *stop = find_special(p, end);
        if (c->line.size > 0 && stop < end && *stop == '\n') {
            /* The unfinished line ends here. */
            append(&c->line, p, (size_t)(stop + 1 - p));
            append(batch_of(c->line.data, c->line.size), c->line.data, c->line.size);
            c->line.size = 0;
            p = stop + 1;
            stop = find_special(p, end);
        }
        if (c->line.size == 0) {
            const char *run = p;
            struct buffer *run_batch = NULL;
            while (stop < end && *stop == '\n') {
                struct buffer *b = batch_of(p, (size_t)(stop + 1 - p));
                if (b != run_batch) {
                    if (run_batch)
                        append(run_batch, run, (size_t)(p - run));
                    run = p;
                    run_batch = b;
                }
                p = stop + 1;
                if (end - p >= 2 && p[0] == Delimiter && p[1] == Delimiter) {
                    /* The block ends after its line and the next opens at
                     * once: the common framing, taken here. */
                    append(run_batch, run, (size_t)(p - run));
                    p += 2;
                    run = p;
                    run_batch = NULL;
                }
                stop = find_special(p, end);
            }
            if (run_batch)
                append(run_batch, run, (size_t)(p - run));
        }
        /* Up to the block's end or the read's: the start of a line. */
        if (stop > p)
            append(&c->line, p, (size_t)(stop - p));
        if (stop == end)
            return;
        c->in_block = 0;
        p = stop + 1;
    }
}

/* What this round completed for each file, in one write each. */
static void write_round(void)
{
    for (int d = 0; d < Files; ++d) {
        if (batches[d].size == 0)
            continue;
        if (file_fds[d] < 0) {
            file_fds[d] = openat(dir_fd, file_names[d], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (file_fds[d] < 0)
                fail(file_names[d], strerror(errno));
        }
        write_all(file_fds[d], batches[d].data, batches[d].size);
        batches[d].size = 0;
    }
}

static void add_connection(int ep, int fd)
{
    if (fd >= connection_slots) {
        int slots = connection_slots ? connection_slots : 1024;
        while (slots <= fd)
            slots *= 2;
        struct connection **grown = realloc(connections, sizeof *grown * (size_t)slots);
        if (!grown)
            fail("out of memory", NULL);
        memset(grown + connection_slots, 0, sizeof *grown * (size_t)(slots - connection_slots));
        connections = grown;
        connection_slots = slots;
    }
    connections[fd] = calloc(1, sizeof **connections);
    if (!connections[fd])
        fail("out of memory", NULL);
    struct epoll_event ev = { .events = EPOLLIN | EPOLLRDHUP, .data.fd = fd };
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0)
        fail("epoll_ctl", strerror(errno));
}

static void end_connection(int fd)
{
    close(fd); /* which also takes it out of the epoll set */
    free(connections[fd]->line.data);
    free(connections[fd]);
    connections[fd] = NULL;
}

static const char Usage[] = "usage: epollrx --port N [--dir DIR] [--clients N]";

int main(int argc, char **argv)
{
    int port = 0;
    long long clients = 0;
    for (int i = 1; i < argc; i += 2) {
        const char *w = argv[i];
        const char *v = option_value(argc, argv, i, Usage);
        if (!strcmp(w, "--port")) {
            port = (int)number_option(w, v, 1, 65535);
        } else if (!strcmp(w, "--clients")) {
            clients = number_option(w, v, 0, 1LL << 40);
        } else if (!strcmp(w, "--dir")) {
            dir_fd = open(v, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir_fd < 0)
                fail(v, strerror(errno));
        } else {
            fail("unknown option", w);
        }
    }
    if (!port)
        fail("--port is needed", NULL);

    for (size_t k = 0; k < sizeof tdf_codes / sizeof *tdf_codes; ++k)
        file_of_code[(unsigned char)tdf_codes[k][0] << 8 | (unsigned char)tdf_codes[k][1]] = TDF;
    for (size_t k = 0; k < sizeof tio_codes / sizeof *tio_codes; ++k)
        file_of_code[(unsigned char)tio_codes[k][0] << 8 | (unsigned char)tio_codes[k][1]] = TIO;
    file_of_code['S' << 8 | 'F'] = SPT;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop; /* no SA_RESTART: epoll_wait returns */
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    int listener = listen_loopback(port, SOCK_NONBLOCK);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        fail("epoll_create1", strerror(errno));
    struct epoll_event lev = { .events = EPOLLIN, .data.fd = listener };
    if (epoll_ctl(ep, EPOLL_CTL_ADD, listener, &lev) != 0)
        fail("epoll_ctl", strerror(errno));
    puts("listening");
    fflush(stdout);

    long long accepted = 0, ended = 0, bytes = 0;
    struct epoll_event events[MaxEvents];
    while (!stopping && (clients == 0 || ended < clients)) {
        int k = epoll_wait(ep, events, MaxEvents, -1);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            fail("epoll_wait", strerror(errno));
        }
        for (int i = 0; i < k; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    int c = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) {
                        if (errno == EINTR || errno == ECONNABORTED)
                            continue;
                        if (errno == EAGAIN || errno == EWOULDBLOCK)
                            break;
                        fail("accept", strerror(errno));
                    }
                    add_connection(ep, c);
                    ++accepted;
                }
                continue;
            }
            ssize_t n = recv(fd, read_buffer, ReadSize, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0) {
                end_connection(fd);
                ++ended;
                continue;
            }
            bytes += n;
            frame(connections[fd], read_buffer, read_buffer + n);
        }
        write_round();
    }
    write_round();
    for (int d = 0; d < Files; ++d) {
        if (file_fds[d] >= 0 && close(file_fds[d]) != 0)
            fail(file_names[d], strerror(errno));
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("connections=%lld\nbytes=%lld\nutime_s=%.6f\nstime_s=%.6f\n", accepted, bytes,
           (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6,
           (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1e6);
    return 0;
}
