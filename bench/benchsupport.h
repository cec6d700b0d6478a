/* What the benchmark's C programs share: failing with a message, the
 * monotonic clock, a listening socket on 127.0.0.1, writing all of a buffer. Each program defines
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

static inline long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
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
