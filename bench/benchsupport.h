/* What the benchmark's C programs share: failing with a message, reading
 * an option's value and a number option, the monotonic clock and sleeping until a time on it, a
 * listening socket on 127.0.0.1 and a connection to one, the length of a
 * listener's accept queue, writing all of a buffer. Each program defines
 * PROGRAM_NAME before including it. */
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void fail(const char *what, const char *detail)
{
    fprintf(stderr, "%s: %s%s%s\n", PROGRAM_NAME, what, detail ? ": " : "", detail ? detail : "");
    exit(1);
}

/* The value of the option argv[i]: "-h" and "--help" print usage and end
 * the program, an option without a value fails. */
static inline const char *option_value(int argc, char **argv, int i, const char *usage)
{
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
        puts(usage);
        exit(0);
    }
    if (i + 1 >= argc)
        fail("missing argument to option", argv[i]);
    return argv[i + 1];
}

/* The number in word, which option took, from min to max; else fails. */
static inline long long number_option(const char *option, const char *word, long long min, long long max)
{
    char *end = NULL;
    errno = 0;
    long long v = strtoll(word, &end, 10);
    if (errno || end == word || *end || v < min || v > max)
        fail("bad number for option", option);
    return v;
}

static inline long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Sleeps until the monotonic clock reads at_ns. */
static inline void sleep_until(long long at_ns)
{
    struct timespec ts = { (time_t)(at_ns / 1000000000LL), (long)(at_ns % 1000000000LL) };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}

/* A socket listening on 127.0.0.1:port with a backlog that takes every
 * client at once; extra_type is ORed into the socket type (SOCK_NONBLOCK). */
static inline int listen_loopback(int port, int extra_type)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extra_type, 0);
    if (listener < 0)
        fail("socket", strerror(errno));
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (const struct sockaddr *)&a, sizeof a) != 0 || listen(listener, 1024) != 0)
        fail("bind", strerror(errno));
    return listener;
}

/* A connected TCP socket towards 127.0.0.1:port, blocking; a listener that
 * still starts refuses, so a refusal is tried again for up to timeout_ms.
 * -1 with errno set when it cannot be had. */
static inline int connect_loopback(int port, long timeout_ms)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long long deadline = now_ns() + timeout_ms * 1000000LL;
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, (const struct sockaddr *)&a, sizeof a) == 0)
            return fd;
        int e = errno;
        close(fd);
        if (e != ECONNREFUSED || now_ns() >= deadline) {
            errno = e;
            return -1;
        }
        usleep(2000);
    }
}

/* Connections the listener on PORT has not accepted yet, from the accept
 * queue length that /proc/net/tcp shows for a listening socket; -1 when
 * the listener is not found. */
static inline long accept_backlog(int port)
{
    FILE *f = fopen("/proc/net/tcp", "r");
    if (!f)
        return -1;
    char line[512];
    long backlog = -1;
    if (!fgets(line, sizeof line, f)) {
        fclose(f);
        return -1;
    }
    while (fgets(line, sizeof line, f)) {
        unsigned local_port, state;
        unsigned long tx, rx;
        if (sscanf(line, " %*d: %*x:%x %*x:%*x %x %lx:%lx", &local_port, &state, &tx, &rx) == 4
            && state == 0x0A && (int)local_port == port) {
            backlog = (long)rx;
            break;
        }
    }
    fclose(f);
    return backlog;
}

/* Waits until the listener on port has taken every connection from its
 * accept queue, for up to timeout_ms. */
static inline void wait_accepted(int port, long timeout_ms)
{
    long long deadline = now_ns() + timeout_ms * 1000000LL;
    while (accept_backlog(port) > 0 && now_ns() < deadline)
        usleep(1000);
}

/* Grows *data, of *capacity bytes (0: none yet, first then), by doubling
 * until it holds need bytes; fails when memory cannot be had. */
static inline void grow_to(char **data, size_t *capacity, size_t need, size_t first)
{
    if (need <= *capacity)
        return;
    size_t grown = *capacity ? 2 * *capacity : first;
    while (grown < need)
        grown *= 2;
    char *p = realloc(*data, grown);
    if (!p)
        fail("out of memory", NULL);
    *data = p;
    *capacity = grown;
}

/* Writes all of data to fd, or fails. */
static inline void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write", strerror(errno));
        }
        data += n;
        size -= (size_t)n;
    }
}

#endif
