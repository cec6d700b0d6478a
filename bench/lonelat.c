/* lonelat: the latency of a lone line. Connects to 127.0.0.1:PORT and
 * sends COUNT lines of LENGTH bytes ("AC" tracing lines, one per block) at
 * RATE lines per second, each on its time whether the last one has arrived
 * or not (a slow receiver does not thin out the lines it is timed with);
 * meanwhile it watches the size of the result file FILE, and takes each
 * line's time from just before its send until the file holds it. A line
 * not there TIMEOUT ms (default 2000) after the last send is lost, and
 * counts with the time it was waited for. Prints count=, median_ns=,
 * p99_ns=, max_ns=, over_1ms= (how many took longer than 1 ms) and lost=
 * on standard output; with --each also line=INDEX,SEND_NS,LATENCY_NS for
 * every line that came.
 *
 * The file grows by LENGTH bytes a line, as a receiver writes the line.
 * With --copy it is a copy of the stream as scancopy writes it, up to each
 * line feed: the line's two delimiters too, the closing one only with the
 * next line, so line i is in it at (LENGTH + 2) * (i + 1) - 1 bytes.
 * Waiting for LENGTH bytes a line there would find the file a line ahead
 * after some twenty lines, and time nothing but the send.
 *
 * It sleeps about 20 us between two looks at the file instead of spinning
 * on stat: a sender that never leaves its CPU makes the scheduler wake the
 * receiver onto that CPU, behind it, and every receiver then shows
 * milliseconds of p99. With --cpu N it also runs on CPU N alone; the
 * benchmark keeps the receivers off that CPU. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define PROGRAM_NAME "lonelat"
#include "benchsupport.h"

enum { LookInterval = 20000 }; /* ns between two looks at the file's size */

static int compare(const void *a, const void *b)
{
    long long x = *(const long long *)a, y = *(const long long *)b;
    return x < y ? -1 : x > y;
}

static long long file_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : 0;
}

int main(int argc, char **argv)
{
    int port = 0, count = 300, rate = 100, length = 40, each = 0, copy = 0, cpu = -1;
    long long timeout_ns = 2000000000LL;
    const char *file = NULL;
    for (int i = 1; i < argc; i += 2) {
        if (!strcmp(argv[i], "--each") || !strcmp(argv[i], "--copy")) {
            if (!strcmp(argv[i], "--each"))
                each = 1;
            else
                copy = 1;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            fail("missing argument to option", argv[i]);
        if (!strcmp(argv[i], "--port"))
            port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--count"))
            count = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--rate"))
            rate = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--length"))
            length = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--timeout-ms"))
            timeout_ns = atoll(argv[i + 1]) * 1000000LL;
        else if (!strcmp(argv[i], "--cpu"))
            cpu = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--file"))
            file = argv[i + 1];
        else
            fail("unknown option", argv[i]);
    }
    if (port < 1 || port > 65535 || count < 1 || rate < 1 || length < 12 || length > 4096 || !file
        || cpu < -1 || cpu >= CPU_SETSIZE || timeout_ns < 1)
        fail("usage: lonelat --port N --file RESULT [--count N] [--rate LINES/S] [--length 12..4096] [--cpu N] "
             "[--timeout-ms MS] [--each] [--copy]", NULL);
    /* Sleeps of 20 us, not the 50 us a thread's timer slack adds by default. */
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            fail("sched_setaffinity", strerror(errno));
    }

    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = -1;
    long long deadline = now_ns() + 5000000000LL;
    for (;;) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket", strerror(errno));
        if (connect(fd, (const struct sockaddr *)&a, sizeof a) == 0)
            break;
        int e = errno;
        close(fd);
        if (e != ECONNREFUSED || now_ns() >= deadline)
            fail("connect", strerror(e));
        usleep(2000);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    usleep(100000); /* the receiver takes the connection */

    long long *sent_at = malloc(sizeof *sent_at * (size_t)count);
    long long *latency = malloc(sizeof *latency * (size_t)count);
    char *block = malloc((size_t)length + 2);
    if (!sent_at || !latency || !block)
        fail("out of memory", NULL);
    const long long base = file_size(file) - (copy ? 1 : 0);
    const long long step = copy ? length + 2 : length;
    const long long period = 1000000000LL / rate;
    long long next = now_ns(), now = next;
    int sent = 0, arrived = 0;
    for (;;) {
        now = now_ns();
        if (sent < count && now >= next) {
            /* "^AC <number> xxx...\n^": one tracing line, one block. */
            int n = snprintf(block, (size_t)length + 2, "^AC %09d ", sent);
            memset(block + n, 'x', (size_t)(length + 1 - n));
            block[length] = '\n';
            block[length + 1] = '^';
            sent_at[sent] = now;
            const char *p = block;
            size_t left = (size_t)length + 2;
            while (left > 0) {
                ssize_t w = send(fd, p, left, MSG_NOSIGNAL);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    fail("send", strerror(errno));
                }
                p += w;
                left -= (size_t)w;
            }
            ++sent;
            /* On a schedule of its own: a late line does not hold back the next. */
            next += period;
            if (next < now)
                next = now;
        }
        long long size = file_size(file);
        now = now_ns();
        while (arrived < sent && size >= base + step * (arrived + 1)) {
            latency[arrived] = now - sent_at[arrived];
            if (each)
                printf("line=%d,%lld,%lld\n", arrived, sent_at[arrived], latency[arrived]);
            ++arrived;
        }
        if (arrived == count || (sent == count && now - sent_at[count - 1] > timeout_ns))
            break;
        long long wake = now + LookInterval;
        sleep_until(sent < count && next < wake ? next : wake);
    }
    /* Lines that never came count with the time they were waited for. */
    int lost = count - arrived;
    for (int i = arrived; i < count; ++i)
        latency[i] = now - sent_at[i];
    close(fd);
    qsort(latency, (size_t)count, sizeof *latency, compare);
    int p99 = (int)((long long)count * 99 / 100);
    if (p99 >= count)
        p99 = count - 1;
    int over = 0;
    while (over < count && latency[count - 1 - over] > 1000000LL)
        ++over;
    printf("count=%d\nmedian_ns=%lld\np99_ns=%lld\nmax_ns=%lld\nover_1ms=%d\nlost=%d\n", count, latency[count / 2],
           latency[p99], latency[count - 1], over, lost);
    return 0;
}
