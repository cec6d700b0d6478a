/* trickle: a crowd of clients that each send one short line at a steady
 * pace. Opens N connections to 127.0.0.1:PORT (TCP_NODELAY, so every line
 * is a segment of its own) and, once the listener has taken them all,
 * sends on each, every INTERVAL microseconds, one block holding one
 * LENGTH-byte coverage line:
 *
 *     ^CO00017:00000042:xxxxxxxxxxxxxxxxxxxxxx\n^
 *
 * ("CO", the client's number, the line's number, filler, the line feed).
 * The receiver sees N reads of a few dozen bytes each interval and never a
 * large one. The connections are shared out over a few threads, each on
 * its own absolute clock; a thread that falls behind does not make up the
 * lost ticks in a burst but counts them (missed_ticks). A line the socket
 * does not take at once waits, whole, in its client's queue, so every
 * client's stream stays whole blocks.
 *
 * After DURATION ms (--duration-ms; 0, the default: until SIGTERM or
 * SIGINT) each client sends what is still queued, closes its side and
 * waits for the receiver to close, then closes; a thread has 10 s for all
 * of its clients. A connection the receiver ended early, or that could
 * not be written or closed in time, is counted in failed= and its unsent
 * lines are not counted. Prints clients=, lines= (lines handed whole to the system),
 * bytes=, missed_ticks=, failed=, first_ns= and last_ns= (CLOCK_MONOTONIC,
 * the first and last tick). */

#define _GNU_SOURCE
#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define PROGRAM_NAME "trickle"
#include "benchsupport.h"

enum { MaxClients = 4096, MaxThreads = 16, MaxQueued = 16 << 20 };

struct client {
    int fd;
    int number;
    long long line;           /* the next line's number */
    char *queue;              /* blocks not yet taken by the socket */
    size_t queued, sent_head; /* bytes in queue, bytes of it already sent */
    size_t capacity;
    long long sent;           /* bytes the socket took */
    int failed;
};

static struct client clients[MaxClients];
static int nclients = 200, nthreads = 4, length = 40;
static long long interval_ns = 1000000LL, end_ns;
static volatile sig_atomic_t stopping;
static long long missed[MaxThreads];
static long long first_tick, last_tick[MaxThreads];

static void on_stop(int sig)
{
    (void)sig;
    stopping = 1;
}

static void fail_client(struct client *c)
{
    if (!c->failed) {
        c->failed = 1;
        close(c->fd);
        c->fd = -1;
    }
}

/* Queues one block with the client's next line. */
static void add_line(struct client *c)
{
    size_t block = (size_t)length + 2;
    if (c->queued + block > MaxQueued)
        return; /* the receiver reads nothing: the line is not made */
    grow_to(&c->queue, &c->capacity, c->queued + block, 4096);
    char *p = c->queue + c->queued;
    int n = snprintf(p, block + 1, "^CO%05d:%08lld:", c->number, c->line % 100000000LL);
    memset(p + n, 'x', block - 2 - (size_t)n);
    p[block - 2] = '\n';
    p[block - 1] = '^';
    c->queued += block;
    ++c->line;
}

/* Sends what the socket takes now; the rest stays queued. */
static void flush_some(struct client *c)
{
    while (!c->failed && c->sent_head < c->queued) {
        ssize_t n = send(c->fd, c->queue + c->sent_head, c->queued - c->sent_head, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fail_client(c);
            break;
        }
        c->sent_head += (size_t)n;
        c->sent += n;
    }
    if (c->sent_head == c->queued) {
        c->sent_head = 0;
        c->queued = 0;
    } else if (c->sent_head > c->capacity / 2) {
        memmove(c->queue, c->queue + c->sent_head, c->queued - c->sent_head);
        c->queued -= c->sent_head;
        c->sent_head = 0;
    }
}

/* The rest of the queue, then the orderly close: our side first, then the
 * receiver's, until the deadline. */
static void finish(struct client *c, long long deadline)
{
    while (!c->failed && c->sent_head < c->queued && now_ns() < deadline) {
        struct pollfd p = { c->fd, POLLOUT, 0 };
        poll(&p, 1, 50);
        flush_some(c);
    }
    if (c->failed)
        return;
    if (c->sent_head < c->queued) {
        fail_client(c);
        return;
    }
    shutdown(c->fd, SHUT_WR);
    char sink[256];
    for (;;) {
        struct pollfd p = { c->fd, POLLIN, 0 };
        int left = (int)((deadline - now_ns()) / 1000000LL);
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            fail_client(c);
            return;
        }
        ssize_t n = recv(c->fd, sink, sizeof sink, 0);
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail_client(c);
            return;
        }
    }
    close(c->fd);
    c->fd = -1;
}

static void *pace(void *arg)
{
    int t = (int)(long)arg;
    long long next = first_tick;
    while (!stopping && (end_ns == 0 || next < end_ns)) {
        sleep_until(next);
        for (int i = t; i < nclients; i += nthreads) {
            struct client *c = &clients[i];
            if (c->failed)
                continue;
            add_line(c);
            flush_some(c);
        }
        last_tick[t] = next;
        next += interval_ns;
        long long now = now_ns();
        if (now > next + interval_ns) {
            long long behind = (now - next) / interval_ns;
            missed[t] += behind;
            next += behind * interval_ns;
        }
    }
    /* Ten seconds for all of this thread's clients, so that a receiver that
     * reads nothing more does not hold each of them for as long. */
    long long deadline = now_ns() + 10000000000LL;
    for (int i = t; i < nclients; i += nthreads)
        finish(&clients[i], deadline);
    return NULL;
}

static const char Usage[] =
    "usage: trickle --port N [--clients N] [--interval-us US] [--length BYTES] [--duration-ms MS]\n"
    "               [--threads N] [--first-client K]";

int main(int argc, char **argv)
{
    int port = 0, first_client = 0;
    long long duration_ms = 0;
    for (int i = 1; i < argc; i += 2) {
        const char *w = argv[i];
        const char *v = option_value(argc, argv, i, Usage);
        if (!strcmp(w, "--port"))
            port = (int)number_option(w, v, 1, 65535);
        else if (!strcmp(w, "--clients"))
            nclients = (int)number_option(w, v, 1, MaxClients);
        else if (!strcmp(w, "--interval-us"))
            interval_ns = number_option(w, v, 10, 60000000) * 1000LL;
        else if (!strcmp(w, "--length"))
            length = (int)number_option(w, v, 20, 4096);
        else if (!strcmp(w, "--duration-ms"))
            duration_ms = number_option(w, v, 0, 86400000);
        else if (!strcmp(w, "--threads"))
            nthreads = (int)number_option(w, v, 1, MaxThreads);
        else if (!strcmp(w, "--first-client"))
            first_client = (int)number_option(w, v, 0, 99999 - MaxClients);
        else
            fail("unknown option", w);
    }
    if (!port)
        fail("--port is needed", NULL);
    if (nthreads > nclients)
        nthreads = nclients;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    for (int i = 0; i < nclients; ++i) {
        int fd = connect_loopback(port, 5000);
        if (fd < 0)
            fail("connect", strerror(errno));
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        clients[i].fd = fd;
        clients[i].number = first_client + i;
    }
    wait_accepted(port, 5000);
    usleep(50000);

    first_tick = now_ns();
    if (duration_ms > 0)
        end_ns = first_tick + duration_ms * 1000000LL;
    pthread_t threads[MaxThreads];
    for (int t = 0; t < nthreads; ++t) {
        int e = pthread_create(&threads[t], NULL, pace, (void *)(long)t);
        if (e)
            fail("pthread_create", strerror(e));
    }
    long long misses = 0, last = first_tick;
    for (int t = 0; t < nthreads; ++t) {
        pthread_join(threads[t], NULL);
        misses += missed[t];
        if (last_tick[t] > last)
            last = last_tick[t];
    }
    long long lines = 0, bytes = 0;
    int failed = 0;
    for (int i = 0; i < nclients; ++i) {
        lines += clients[i].sent / (length + 2);
        bytes += clients[i].sent;
        failed += clients[i].failed;
        free(clients[i].queue);
    }
    printf("clients=%d\nlines=%lld\nbytes=%lld\nmissed_ticks=%lld\nfailed=%d\nfirst_ns=%lld\nlast_ns=%lld\n",
           nclients, lines, bytes, misses, failed, first_tick, last);
    return 0;
}
