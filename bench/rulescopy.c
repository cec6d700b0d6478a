/* rulescopy: how far one plain thread gets while it keeps the receiver's
 * rules for everything the benchmark sends. Accepts N connections on
 * 127.0.0.1:PORT, serves them from one thread with poll, nonblocking
 * sockets and reads of 256 KiB, and makes the receiver's result files,
 * with its default names, in the working directory or in DIR. The rules
 * it keeps:
 *
 * - Framing, per connection: a block opens and closes at the delimiter
 *   (^, 94), bytes outside blocks are dropped, the delimiter test comes
 *   before the line-feed test. A line ends with its line feed and may go
 *   on over several blocks and reads, the bytes between the blocks
 *   dropped. Each connection has its own block state and its own
 *   unfinished line; a line a connection leaves unfinished at its end is
 *   dropped with it.
 * - Routing by a line's first two bytes (a line of one byte has a zero
 *   second byte): the receiver's 44 codes; every other code is a test
 *   result. Files: testing.rio, zorbalt.tpf, pellixlt.tqf, orbancov.tio,
 *   tracer.tdf, orbout.spt, appended to, each made at its first line.
 * - Stale files: after each newcomer the first line routed to the
 *   test-result, tracing or to-split file removes that file first,
 *   unless a connection still open has lines in it.
 * - Order: only whole lines reach a file, and a connection's lines keep
 *   its order. In each poll round every connection that has input or has
 *   ended is read to what its socket holds, and its end applied, before
 *   newcomers are let in: the newcomers are accepted, the others asked
 *   once more for ends that came meanwhile, and only then let in.
 * - Writes: per round, one write per file of the lines the round
 *   completed for it. With --writer-thread each file has a thread of its
 *   own, which the round's buffer is handed to through one mutex and
 *   condition variable; each file has two buffers, so the next round
 *   fills one while the thread writes the other.
 *
 * Left out, as the benchmark's streams never call for them: file names
 * and the delimiter from the command line, so never the mode in which a
 * file of lines to split is named (the test-result line check, lines
 * sent to that file for want of their own, the lone "tdp end" line,
 * which only that mode can send to the to-split file); the date lines,
 * "DT", which the receiver rewrites with the time of day (one ends
 * rulescopy with a message rather than be written unchanged); the
 * status record, the rows, the one-shot end and the messages about
 * stray bytes; a bound on memory (a long unfinished line stays in
 * memory, not in a spool); closing the files at each connection end, and
 * the checks of a reopened, a stale or a torn file, which an empty
 * working directory never meets; surviving failures (every one is fatal
 * here). No code routes to zorbalt.tpf or pellixlt.tqf, in the receiver
 * either, so their dated lines never come. Ends when all N have closed. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define PROGRAM_NAME "rulescopy"
#include "benchsupport.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "find_special takes the lowest flagged byte of a word for the first: little-endian only"
#endif

enum { MaxClients = 1024, ReadSize = 256 * 1024, Delimiter = '^' };

/* The result files, in the receiver's channel order; Dated marks the date
 * code in the table. */
enum { RIO, TPF, TQF, TIO, TDF, SPT, Files, Dated = Files };
static const char *const file_names[Files] = { "testing.rio", "zorbalt.tpf", "pellixlt.tqf",
                                               "orbancov.tio", "tracer.tdf", "orbout.spt" };
static const char *const tdf_codes[] = { "AC", "BA", "CI", "CS", "DB", "DI", "EA", "ED", "GL", "HS", "ID",
                                         "IN", "LE", "LK", "LS", "MC", "ME", "MR", "MS", "NI", "NO", "OT",
                                         "SA", "SI", "SO", "ST", "SY", "TI", "TM", "TS", "TU", "TX", "US" };
static const char *const tio_codes[] = { "CO", "DC", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };

/* Indexed by first byte << 8 | second byte; 0 (RIO) for unknown codes. */
static unsigned char file_of_code[65536];

struct buffer {
    char *data;
    size_t size, capacity;
};

struct file {
    int fd;              /* -1 until its first write, and after a removal */
    struct buffer batch; /* the lines this round completed for it */
    int remove_pending;  /* a newcomer came since the file's last line */
    int holders;         /* connections still open with lines in it */
    /* With --writer-thread: the buffer handed over, and its thread. */
    struct buffer job;
    int busy, quit;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    pthread_t thread;
};

struct connection {
    int in_block;
    struct buffer line; /* the unfinished line */
    unsigned wrote;     /* a bit per file it has lines in */
};

static struct file files[Files];
static int dir_fd = AT_FDCWD;
static int writer_threads;
static char read_buffer[ReadSize];

static void grow(struct buffer *b, size_t needed)
{
    size_t grown = b->capacity ? 2 * b->capacity : 64 * 1024;
    if (grown < needed)
        grown = needed;
    char *data = realloc(b->data, grown);
    if (!data)
        fail("out of memory", NULL);
    b->data = data;
    b->capacity = grown;
}

static inline void append(struct buffer *b, const char *p, size_t n)
{
    if (b->size + n > b->capacity)
        grow(b, b->size + n);
    memcpy(b->data + b->size, p, n);
    b->size += n;
}

static void open_file(int d)
{
    files[d].fd = openat(dir_fd, file_names[d], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (files[d].fd < 0)
        fail(file_names[d], strerror(errno));
}

static void *writer(void *arg)
{
    struct file *f = arg;
    pthread_mutex_lock(&f->lock);
    for (;;) {
        while (!f->busy && !f->quit)
            pthread_cond_wait(&f->cond, &f->lock);
        if (!f->busy)
            break;
        pthread_mutex_unlock(&f->lock);
        write_all(f->fd, f->job.data, f->job.size);
        pthread_mutex_lock(&f->lock);
        f->job.size = 0;
        f->busy = 0;
        pthread_cond_signal(&f->cond);
    }
    pthread_mutex_unlock(&f->lock);
    return NULL;
}

/* Until the file's thread has written what it was handed; it then leaves
 * the descriptor alone. */
static void wait_idle(struct file *f)
{
    if (!writer_threads)
        return;
    pthread_mutex_lock(&f->lock);
    while (f->busy)
        pthread_cond_wait(&f->cond, &f->lock);
    pthread_mutex_unlock(&f->lock);
}

/* What this round completed for each file goes to it in one write, or to
 * its thread, which writes it while the next round fills the other buffer. */
static void write_round(void)
{
    for (int d = 0; d < Files; ++d) {
        struct file *f = &files[d];
        if (f->batch.size == 0)
            continue;
        if (!writer_threads) {
            if (f->fd < 0)
                open_file(d);
            write_all(f->fd, f->batch.data, f->batch.size);
            f->batch.size = 0;
            continue;
        }
        pthread_mutex_lock(&f->lock);
        while (f->busy)
            pthread_cond_wait(&f->cond, &f->lock);
        if (f->fd < 0)
            open_file(d);
        struct buffer written = f->job;
        f->job = f->batch;
        f->batch = written;
        f->busy = 1;
        pthread_cond_signal(&f->cond);
        pthread_mutex_unlock(&f->lock);
    }
}

/* A stale file goes before the line that asked for it. Newcomers are let
 * in between rounds, so this is the file's first line of a round: nothing
 * of the round waits for the file yet, and only its thread may still be
 * writing the last round's lines. */
static void remove_stale(int d)
{
    struct file *f = &files[d];
    wait_idle(f);
    if (f->fd >= 0) {
        close(f->fd);
        f->fd = -1;
    }
    if (unlinkat(dir_fd, file_names[d], 0) != 0 && errno != ENOENT)
        fail(file_names[d], strerror(errno));
}

static void claim_slowly(struct connection *c, int d)
{
    struct file *f = &files[d];
    if (f->remove_pending) {
        f->remove_pending = 0;
        if (f->holders == 0)
            remove_stale(d);
    }
    if (!(c->wrote & 1u << d)) {
        c->wrote |= 1u << d;
        ++f->holders;
    }
}

/* Before a connection's line goes to file d: the file's stale removal, if a
 * newcomer asked for one, and the connection noted among its holders. */
static inline struct buffer *claim(struct connection *c, int d)
{
    if (files[d].remove_pending || !(c->wrote & 1u << d))
        claim_slowly(c, d);
    return &files[d].batch;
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

static int file_of_line(const char *line, size_t length)
{
    unsigned second = length > 1 ? (unsigned char)line[1] : 0u;
    int d = file_of_code[(unsigned)(unsigned char)line[0] << 8 | second];
    if (d == Dated)
        fail("a date line (DT) came; it would be rewritten with the time of day, which rulescopy does not do",
             NULL);
    return d;
}

/* Frames one read of a connection: the bytes of its blocks, cut into
 * lines, each whole line appended to its file's batch; consecutive lines
 * of one file inside a block are copied at once. */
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
            append(claim(c, file_of_line(c->line.data, c->line.size)), c->line.data, c->line.size);
            c->line.size = 0;
            p = stop + 1;
            stop = find_special(p, end);
        }
        if (c->line.size == 0) {
            const char *run = p;
            int run_file = -1;
            while (stop < end && *stop == '\n') {
                int d = file_of_line(p, (size_t)(stop + 1 - p));
                if (d != run_file) {
                    if (run_file >= 0)
                        append(&files[run_file].batch, run, (size_t)(p - run));
                    claim(c, d);
                    run = p;
                    run_file = d;
                }
                p = stop + 1;
                if (end - p >= 2 && p[0] == Delimiter && p[1] == Delimiter) {
                    /* The block ends after its line and the next opens at
                     * once: the common framing, taken here. */
                    append(&files[run_file].batch, run, (size_t)(p - run));
                    p += 2;
                    run = p;
                    run_file = -1;
                }
                stop = find_special(p, end);
            }
            if (run_file >= 0)
                append(&files[run_file].batch, run, (size_t)(p - run));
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

/* Reads what the socket holds: an ended connection to its end; one still
 * open until a read comes back short, or, after a full read, as many more
 * bytes as it held then. Returns 1 when the connection has ended (a
 * connection that fails counts as ended). */
static int take(int fd, struct connection *c, int ended)
{
    long long left = -1;
    for (;;) {
        size_t want = left >= 0 && left < ReadSize ? (size_t)left : ReadSize;
        ssize_t n = recv(fd, read_buffer, want, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return !(errno == EAGAIN || errno == EWOULDBLOCK);
        }
        if (n == 0)
            return 1;
        frame(c, read_buffer, read_buffer + n);
        if (ended)
            continue;
        if ((size_t)n < want)
            return 0;
        if (left < 0) {
            int held = 0;
            if (ioctl(fd, FIONREAD, &held) != 0)
                held = 0;
            left = held;
        } else {
            left -= n;
        }
        if (left <= 0)
            return 0;
    }
}

static struct pollfd fds[MaxClients + 1];
static struct connection connections[MaxClients + 1];
static int nfds = 1, closed;

static void end_connection(int i)
{
    struct connection *c = &connections[i];
    close(fds[i].fd);
    fds[i].fd = -1;
    for (int d = 0; d < Files; ++d)
        files[d].holders -= (c->wrote >> d) & 1u;
    free(c->line.data);
    memset(c, 0, sizeof *c);
    ++closed;
}

static void serve(int i, int ended)
{
    if (take(fds[i].fd, &connections[i], ended))
        end_connection(i);
}

static int has_ended(short revents)
{
    return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int main(int argc, char **argv)
{
    int port = 0, clients = 1;
    const char *dir = NULL;
    for (int i = 1; i < argc; i += 2) {
        if (!strcmp(argv[i], "--writer-thread")) {
            writer_threads = 1;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            fail("missing argument to option", argv[i]);
        if (!strcmp(argv[i], "--port"))
            port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients"))
            clients = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else
            fail("unknown option", argv[i]);
    }
    if (port < 1 || port > 65535 || clients < 1 || clients > MaxClients)
        fail("usage: rulescopy --port N [--clients N] [--dir DIR] [--writer-thread]", NULL);
    if (dir) {
        dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0)
            fail(dir, strerror(errno));
    }

    for (size_t k = 0; k < sizeof tdf_codes / sizeof *tdf_codes; ++k)
        file_of_code[(unsigned char)tdf_codes[k][0] << 8 | (unsigned char)tdf_codes[k][1]] = TDF;
    for (size_t k = 0; k < sizeof tio_codes / sizeof *tio_codes; ++k)
        file_of_code[(unsigned char)tio_codes[k][0] << 8 | (unsigned char)tio_codes[k][1]] = TIO;
    file_of_code['S' << 8 | 'F'] = SPT;
    file_of_code['D' << 8 | 'T'] = Dated;

    for (int d = 0; d < Files; ++d) {
        files[d].fd = -1;
        if (writer_threads) {
            pthread_mutex_init(&files[d].lock, NULL);
            pthread_cond_init(&files[d].cond, NULL);
            if (pthread_create(&files[d].thread, NULL, writer, &files[d]) != 0)
                fail("pthread_create", NULL);
        }
    }

    int listener = listen_loopback(port, SOCK_NONBLOCK);
    int accepted = 0;
    fds[0].fd = listener;
    fds[0].events = POLLIN;
    while (closed < clients) {
        if (poll(fds, (nfds_t)nfds, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll", strerror(errno));
        }
        for (int i = 1; i < nfds; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)))
                serve(i, has_ended(fds[i].revents));
        }
        if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
            int first = nfds;
            while (accepted < clients) {
                int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    fail("accept", strerror(errno));
                }
                fds[nfds].fd = fd;
                fds[nfds].events = POLLIN | POLLRDHUP;
                ++nfds;
                ++accepted;
            }
            if (accepted == clients) {
                close(listener);
                fds[0].fd = -1;
            }
            if (nfds > first) {
                /* An end that came before a newcomer was accepted is
                 * applied before the newcomer is let in. */
                if (poll(fds + 1, (nfds_t)(first - 1), 0) > 0) {
                    for (int i = 1; i < first; ++i) {
                        if (fds[i].fd >= 0 && has_ended(fds[i].revents))
                            serve(i, 1);
                    }
                }
                /* Let in: its first lines may find stale files. */
                files[RIO].remove_pending = files[TDF].remove_pending = files[SPT].remove_pending = 1;
            }
        }
        write_round();
    }

    for (int d = 0; d < Files; ++d) {
        struct file *f = &files[d];
        if (writer_threads) {
            pthread_mutex_lock(&f->lock);
            f->quit = 1;
            pthread_cond_signal(&f->cond);
            pthread_mutex_unlock(&f->lock);
            pthread_join(f->thread, NULL);
        }
        if (f->fd >= 0 && close(f->fd) != 0)
            fail(file_names[d], strerror(errno));
    }
    return 0;
}
