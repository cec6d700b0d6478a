/* multisend: streams a pre-generated trace over N connections at once.
 *
 * The file (a framed stream as tracesend --dump writes it) is cut into N
 * parts of whole blocks, about the same size each; connection i sends part
 * i, one thread per connection, with blocking sends of 256 KiB. All
 * connections are made, and the listener has taken them all from its
 * accept queue, before the first byte goes out; every connection is closed
 * only once all of them have sent everything, so no receiver sees a client
 * leave while others are still sending.
 *
 * Prints part=OFFSET,LENGTH for every connection, then first_byte_ns= and
 * last_byte_ns= (CLOCK_MONOTONIC) on standard output. Plain C and POSIX:
 * the benchmark shares no code with what it measures. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define PROGRAM_NAME "multisend"
#include "benchsupport.h"

enum { MaxClients = 1024 };

struct part {
    const char *data;
    size_t length;
    int fd;
    int failed;
};

static struct part parts[MaxClients];
static pthread_barrier_t started, finished;
static size_t chunk = 256 * 1024;

static int connect_to(const char *host, int port, long timeout_ms)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1)
        fail("not an IPv4 address", host);
    long long deadline = now_ns() + timeout_ms * 1000000LL;
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket", strerror(errno));
        if (connect(fd, (const struct sockaddr *)&a, sizeof a) == 0)
            return fd;
        int e = errno;
        close(fd);
        /* A listener that is still starting refuses; give it a little time. */
        if (e != ECONNREFUSED || now_ns() >= deadline)
            fail("connect", strerror(e));
        usleep(2000);
    }
}

static void *sender(void *arg)
{
    struct part *p = arg;
    pthread_barrier_wait(&started);
    const char *data = p->data;
    size_t left = p->length;
    while (left > 0) {
        ssize_t n = send(p->fd, data, left < chunk ? left : chunk, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "multisend: send: %s\n", strerror(errno));
            p->failed = 1;
            break;
        }
        data += n;
        left -= (size_t)n;
    }
    pthread_barrier_wait(&finished);
    return NULL;
}

/* The end of the block that holds offset AT or the next block, so that a
 * part holds whole blocks only: an offset just after a closing delimiter,
 * counting delimiters from the start of the stream. */
static size_t block_boundaries(const char *data, size_t size, char delimiter, size_t *ends, size_t max_ends)
{
    size_t count = 0, seen = 0;
    const char *p = data, *end = data + size;
    while (p < end && count < max_ends) {
        const char *d = memchr(p, delimiter, (size_t)(end - p));
        if (!d)
            break;
        if (++seen % 2 == 0)
            ends[count++] = (size_t)(d + 1 - data);
        p = d + 1;
    }
    return count;
}

static const char Usage[] =
    "usage: multisend --port N --file STREAM [--clients N] [--host ADDR] [--delimiter D]\n"
    "                 [--chunk BYTES] [--settle-ms MS] [--connect-timeout MS]";

int main(int argc, char **argv)
{
    const char *host = "127.0.0.1", *file = NULL;
    int port = 0, clients = 1, delimiter = 94;
    long settle_ms = 50, timeout_ms = 5000;
    for (int i = 1; i < argc; ++i) {
        const char *w = argv[i];
        const char *v = option_value(argc, argv, i, Usage);
        if (!strcmp(w, "--port"))
            port = (int)number_option(w, v, 1, 65535);
        else if (!strcmp(w, "--file"))
            file = v;
        else if (!strcmp(w, "--clients"))
            clients = (int)number_option(w, v, 1, MaxClients);
        else if (!strcmp(w, "--host"))
            host = v;
        else if (!strcmp(w, "--delimiter"))
            delimiter = (int)number_option(w, v, 0, 255);
        else if (!strcmp(w, "--chunk"))
            chunk = (size_t)number_option(w, v, 1, 1 << 30);
        else if (!strcmp(w, "--settle-ms"))
            settle_ms = (long)number_option(w, v, 0, 60000);
        else if (!strcmp(w, "--connect-timeout"))
            timeout_ms = (long)number_option(w, v, 0, 3600000);
        else
            fail("unknown option", w);
        ++i;
    }
    if (!port || !file)
        fail("--port and --file are needed", NULL);

    int in = open(file, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(file, strerror(errno));
    struct stat st;
    if (fstat(in, &st) != 0)
        fail(file, strerror(errno));
    size_t size = (size_t)st.st_size;
    const char *data = "";
    if (size > 0) {
        data = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (data == MAP_FAILED)
            fail(file, strerror(errno));
    }
    close(in);

    /* Cut at the first block end at or after i/N of the stream. */
    size_t *ends = malloc(sizeof *ends * (size / 2 + 1));
    if (!ends)
        fail("out of memory", NULL);
    size_t nends = block_boundaries(data, size, (char)delimiter, ends, size / 2 + 1);
    size_t start = 0, k = 0;
    for (int i = 0; i < clients; ++i) {
        size_t stop = size;
        if (i + 1 < clients) {
            size_t target = size / (size_t)clients * (size_t)(i + 1);
            while (k < nends && ends[k] < target)
                ++k;
            stop = k < nends ? ends[k] : size;
            if (stop < start)
                stop = start;
        }
        parts[i].data = data + start;
        parts[i].length = stop - start;
        printf("part=%zu,%zu\n", start, stop - start);
        start = stop;
    }
    free(ends);
    fflush(stdout);

    for (int i = 0; i < clients; ++i)
        parts[i].fd = connect_to(host, port, timeout_ms);
    /* Wait until the receiver has taken every connection, then a little
     * more, so that each is known to it before the first line arrives. */
    if (strcmp(host, "127.0.0.1") == 0)
        wait_accepted(port, timeout_ms);
    usleep((useconds_t)settle_ms * 1000);

    pthread_barrier_init(&started, NULL, (unsigned)clients + 1);
    pthread_barrier_init(&finished, NULL, (unsigned)clients + 1);
    pthread_t threads[MaxClients];
    for (int i = 0; i < clients; ++i) {
        int e = pthread_create(&threads[i], NULL, sender, &parts[i]);
        if (e)
            fail("pthread_create", strerror(e));
    }
    long long first = now_ns();
    pthread_barrier_wait(&started);
    pthread_barrier_wait(&finished);
    long long last = now_ns();
    int failed = 0;
    for (int i = 0; i < clients; ++i) {
        pthread_join(threads[i], NULL);
        failed |= parts[i].failed;
        if (close(parts[i].fd) != 0)
            fail("close", strerror(errno));
    }
    if (failed)
        return 1;
    printf("first_byte_ns=%lld\nlast_byte_ns=%lld\n", first, last);
    return 0;
}
