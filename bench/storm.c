/* storm: a storm of short connections. LOOPS threads each connect to
 * 127.0.0.1:PORT, send one block holding one 40-byte coverage line
 * ("^CO storm <loop> <n> ...\n^"), close, and again, for DURATION ms; with
 * --rate each loop starts at most RATE cycles a second (one that fell
 * behind goes on at once, without a burst to catch up). Loops without a
 * pace outrun any receiver: its accept queue fills, and every SYN dropped
 * then stalls its loop for TCP's 1 s retransmit, which the rate would
 * measure more than the receiver. A cycle counts when its connect and its
 * send succeeded; a connect that took longer than 200 ms (the listener's
 * queue was full and the SYN was sent again) counts among slow_connects
 * as well, its time in slow_connect_ns.
 *
 * With --probe FILE one more thread is a newcomer every PROBE ms meanwhile:
 * it connects, sends one 40-byte tracing line ("^AC probe <n> ...\n^") and
 * times from just before its connect until FILE ends with that line (the
 * receiver may have removed the file before writing it), looking at the
 * file every 20 us, for up to 3 s (probes_lost counts those that never
 * came).
 *
 * Prints cycles=, failed= (connects or sends that failed), slow_connects=,
 * slow_connect_ns=, first_ns=, last_ns= (CLOCK_MONOTONIC, the first
 * connect and the last close), then with --probe probes=,
 * probe_median_ns=, probe_p99_ns=, probe_max_ns=, probes_lost=. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define PROGRAM_NAME "storm"
#include "benchsupport.h"

enum { MaxLoops = 64, LineLength = 40, MaxProbes = 100000 };

static int port;
static long long end_ns;
static long long cycle_ns; /* a loop's pace; 0: as fast as it can */
static const char *probe_file;
static long long probe_interval_ns = 20000000LL;

struct loop {
    int number;
    long long cycles, failed, slow, slow_ns;
    long long last_ns;
};

static struct loop loops[MaxLoops];
static long long probe_latency[MaxProbes];
static int probes, probes_lost;

/* One block of one line of LineLength bytes: text, then filler. */
static void make_block(char *block, const char *text)
{
    int n = snprintf(block, LineLength + 3, "^%s", text);
    memset(block + n, 'x', (size_t)(LineLength + 1 - n));
    block[LineLength] = '\n';
    block[LineLength + 1] = '^';
}

static int send_block(int fd, const char *block)
{
    size_t left = LineLength + 2;
    while (left > 0) {
        ssize_t n = send(fd, block + (LineLength + 2 - left), left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        left -= (size_t)n;
    }
    return 0;
}

static void *storm_loop(void *arg)
{
    struct loop *l = arg;
    char text[64], block[LineLength + 3];
    long long next = now_ns();
    while (now_ns() < end_ns) {
        if (cycle_ns) {
            /* A loop that fell behind goes on at once, without a burst to catch up. */
            sleep_until(next);
            long long now = now_ns();
            next = (now > next + cycle_ns ? now : next) + cycle_ns;
        }
        snprintf(text, sizeof text, "CO storm %02d %09lld ", l->number, l->cycles);
        make_block(block, text);
        long long t0 = now_ns();
        int fd = connect_loopback(port, 0);
        if (fd < 0) {
            ++l->failed;
            usleep(1000);
            continue;
        }
        long long took = now_ns() - t0;
        if (took > 200000000LL) {
            ++l->slow;
            l->slow_ns += took;
        }
        if (send_block(fd, block) == 0)
            ++l->cycles;
        else
            ++l->failed;
        close(fd);
    }
    l->last_ns = now_ns();
    return NULL;
}

/* True when the file's last LineLength bytes are the line of block. */
static int ends_with(int fd, const char *block)
{
    struct stat st;
    char tail[LineLength];
    if (fstat(fd, &st) != 0 || st.st_size < LineLength)
        return 0;
    if (pread(fd, tail, LineLength, st.st_size - LineLength) != LineLength)
        return 0;
    return memcmp(tail, block + 1, LineLength) == 0;
}

static void *probe_loop(void *arg)
{
    (void)arg;
    char text[64], block[LineLength + 3];
    long long next = now_ns() + probe_interval_ns;
    while (next < end_ns && probes + probes_lost < MaxProbes) {
        sleep_until(next);
        next += probe_interval_ns;
        snprintf(text, sizeof text, "AC probe %09d ", probes + probes_lost);
        make_block(block, text);
        long long t0 = now_ns();
        int fd = connect_loopback(port, 0);
        if (fd < 0 || send_block(fd, block) != 0) {
            if (fd >= 0)
                close(fd);
            ++probes_lost;
            continue;
        }
        long long seen = 0;
        while (now_ns() - t0 < 3000000000LL) {
            /* Opened afresh each look: the receiver may remove and make it again. */
            int file = open(probe_file, O_RDONLY | O_CLOEXEC);
            int found = file >= 0 && ends_with(file, block);
            if (file >= 0)
                close(file);
            if (found) {
                seen = now_ns();
                break;
            }
            sleep_until(now_ns() + 20000);
        }
        close(fd);
        if (seen)
            probe_latency[probes++] = seen - t0;
        else
            ++probes_lost;
    }
    return NULL;
}

static int compare(const void *a, const void *b)
{
    long long x = *(const long long *)a, y = *(const long long *)b;
    return x < y ? -1 : x > y;
}

static const char Usage[] =
    "usage: storm --port N [--loops N] [--rate CYCLES/S] [--duration-ms MS] [--probe FILE] [--probe-ms MS]";

int main(int argc, char **argv)
{
    int nloops = 4;
    long long duration_ms = 4000, rate = 0;
    for (int i = 1; i < argc; i += 2) {
        const char *w = argv[i];
        const char *v = option_value(argc, argv, i, Usage);
        if (!strcmp(w, "--port"))
            port = (int)number_option(w, v, 1, 65535);
        else if (!strcmp(w, "--loops"))
            nloops = (int)number_option(w, v, 1, MaxLoops);
        else if (!strcmp(w, "--duration-ms"))
            duration_ms = number_option(w, v, 1, 3600000);
        else if (!strcmp(w, "--rate"))
            rate = number_option(w, v, 0, 10000000);
        else if (!strcmp(w, "--probe"))
            probe_file = v;
        else if (!strcmp(w, "--probe-ms"))
            probe_interval_ns = number_option(w, v, 1, 60000) * 1000000LL;
        else
            fail("unknown option", w);
    }
    if (!port)
        fail("--port is needed", NULL);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    cycle_ns = rate ? 1000000000LL / rate : 0;

    long long first = now_ns();
    end_ns = first + duration_ms * 1000000LL;
    pthread_t threads[MaxLoops + 1];
    for (int i = 0; i < nloops; ++i) {
        loops[i].number = i;
        int e = pthread_create(&threads[i], NULL, storm_loop, &loops[i]);
        if (e)
            fail("pthread_create", strerror(e));
    }
    if (probe_file) {
        int e = pthread_create(&threads[nloops], NULL, probe_loop, NULL);
        if (e)
            fail("pthread_create", strerror(e));
    }
    long long cycles = 0, failed = 0, slow = 0, slow_ns = 0, last = first;
    for (int i = 0; i < nloops; ++i) {
        pthread_join(threads[i], NULL);
        cycles += loops[i].cycles;
        failed += loops[i].failed;
        slow += loops[i].slow;
        slow_ns += loops[i].slow_ns;
        if (loops[i].last_ns > last)
            last = loops[i].last_ns;
    }
    printf("cycles=%lld\nfailed=%lld\nslow_connects=%lld\nslow_connect_ns=%lld\nfirst_ns=%lld\nlast_ns=%lld\n", cycles,
           failed, slow, slow_ns, first, last);
    if (probe_file) {
        pthread_join(threads[nloops], NULL);
        qsort(probe_latency, (size_t)probes, sizeof *probe_latency, compare);
        int p99 = probes * 99 / 100;
        if (p99 >= probes)
            p99 = probes - 1;
        printf("probes=%d\nprobe_median_ns=%lld\nprobe_p99_ns=%lld\nprobe_max_ns=%lld\nprobes_lost=%d\n", probes,
               probes ? probe_latency[probes / 2] : 0, probes ? probe_latency[p99] : 0,
               probes ? probe_latency[probes - 1] : 0, probes_lost);
    }
    return 0;
}
