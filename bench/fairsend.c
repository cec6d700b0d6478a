/* fairsend: equal streamers side by side. Opens N connections to
 * 127.0.0.1:PORT and, once the listener has taken them all, sends the
 * stream FILE (whole blocks, as tracesend --dump writes it) on every one,
 * over and over, from a thread per connection, in blocking sends of
 * 256 KiB: each streamer goes as fast as the receiver takes its bytes.
 * WARMUP ms after the start it reads every connection's count of bytes
 * sent, and again WINDOW ms later; then each thread ends the pass of the
 * stream it is in (so every connection ends after a whole block) and
 * closes. What a socket holds unread is the same at both readings once
 * the streams run, so the difference is what the receiver took.
 *
 * Prints rate=I,MBPS for every connection (10^6 bytes a second in the
 * window) and sent=I,BYTES (all it sent, whole passes of the stream), then
 * slowest_mbps=, fastest_mbps=. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define PROGRAM_NAME "fairsend"
#include "benchsupport.h"

enum { MaxClients = 256, Chunk = 256 * 1024 };

struct streamer {
    int fd;
    long long sent; /* read by the main thread while the streamer runs */
    int failed;
};

static struct streamer streamers[MaxClients];
static const char *data;
static size_t size;
static int stop; /* set once the window has been read */
static pthread_barrier_t started;

static void *stream(void *arg)
{
    struct streamer *s = arg;
    pthread_barrier_wait(&started);
    while (!__atomic_load_n(&stop, __ATOMIC_RELAXED) && !s->failed) {
        size_t at = 0;
        while (at < size) {
            size_t n = size - at < Chunk ? size - at : Chunk;
            ssize_t w = send(s->fd, data + at, n, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fprintf(stderr, "fairsend: send: %s\n", strerror(errno));
                s->failed = 1;
                break;
            }
            at += (size_t)w;
            __atomic_fetch_add(&s->sent, (long long)w, __ATOMIC_RELAXED);
        }
    }
    close(s->fd);
    return NULL;
}

static const char Usage[] =
    "usage: fairsend --port N --file STREAM [--clients N] [--warmup-ms MS] [--window-ms MS]";

int main(int argc, char **argv)
{
    int port = 0, clients = 2;
    long long warmup_ms = 300, window_ms = 1000;
    const char *file = NULL;
    for (int i = 1; i < argc; i += 2) {
        const char *w = argv[i];
        const char *v = option_value(argc, argv, i, Usage);
        if (!strcmp(w, "--port"))
            port = (int)number_option(w, v, 1, 65535);
        else if (!strcmp(w, "--file"))
            file = v;
        else if (!strcmp(w, "--clients"))
            clients = (int)number_option(w, v, 1, MaxClients);
        else if (!strcmp(w, "--warmup-ms"))
            warmup_ms = number_option(w, v, 0, 600000);
        else if (!strcmp(w, "--window-ms"))
            window_ms = number_option(w, v, 1, 600000);
        else
            fail("unknown option", w);
    }
    if (!port || !file)
        fail("--port and --file are needed", NULL);

    int in = open(file, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0)
        fail(file, strerror(errno));
    size = (size_t)st.st_size;
    if (size == 0)
        fail(file, "empty");
    data = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    if (data == MAP_FAILED)
        fail(file, strerror(errno));
    close(in);

    for (int i = 0; i < clients; ++i) {
        streamers[i].fd = connect_loopback(port, 5000);
        if (streamers[i].fd < 0)
            fail("connect", strerror(errno));
    }
    wait_accepted(port, 5000);
    usleep(50000);

    pthread_barrier_init(&started, NULL, (unsigned)clients + 1);
    pthread_t threads[MaxClients];
    for (int i = 0; i < clients; ++i) {
        int e = pthread_create(&threads[i], NULL, stream, &streamers[i]);
        if (e)
            fail("pthread_create", strerror(e));
    }
    pthread_barrier_wait(&started);
    long long t0 = now_ns() + warmup_ms * 1000000LL;
    sleep_until(t0);
    long long before[MaxClients], after[MaxClients];
    for (int i = 0; i < clients; ++i)
        before[i] = __atomic_load_n(&streamers[i].sent, __ATOMIC_RELAXED);
    sleep_until(t0 + window_ms * 1000000LL);
    long long t1 = now_ns();
    for (int i = 0; i < clients; ++i)
        after[i] = __atomic_load_n(&streamers[i].sent, __ATOMIC_RELAXED);
    __atomic_store_n(&stop, 1, __ATOMIC_RELAXED);
    int failed = 0;
    for (int i = 0; i < clients; ++i) {
        pthread_join(threads[i], NULL);
        failed |= streamers[i].failed;
    }
    if (failed)
        return 1;
    double slowest = 0, fastest = 0;
    for (int i = 0; i < clients; ++i) {
        double rate = (double)(after[i] - before[i]) / ((double)(t1 - t0) / 1e9) / 1e6;
        printf("rate=%d,%.1f\nsent=%d,%lld\n", i, rate, i, streamers[i].sent);
        if (i == 0 || rate < slowest)
            slowest = rate;
        if (i == 0 || rate > fastest)
            fastest = rate;
    }
    printf("slowest_mbps=%.1f\nfastest_mbps=%.1f\n", slowest, fastest);
    return 0;
}
