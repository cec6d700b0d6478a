/* scancopy: a copy that looks at lines, the limit of a receiver that must
 * find every line feed. Accepts N connections on 127.0.0.1:PORT and serves
 * them from one thread with poll: each read of up to 256 KiB is scanned for
 * line feeds with memchr and its complete lines go to the output file in
 * one write; the piece after the last line feed waits for the connection's
 * next read, so lines of different connections never mix. A read without
 * a line feed that fills the buffer is written as it is. Ends when all N
 * have closed. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define PROGRAM_NAME "scancopy"
#include "benchsupport.h"

enum { MaxClients = 1024, ReadSize = 256 * 1024 };

struct connection {
    char *buffer; /* the waiting piece, then room for one read */
    size_t waiting;
};

int main(int argc, char **argv)
{
    int port = 0, clients = 1;
    const char *out = NULL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--port"))
            port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients"))
            clients = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else
            fail("unknown option", argv[i]);
    }
    if (port < 1 || port > 65535 || clients < 1 || clients > MaxClients || !out)
        fail("usage: scancopy --port N --out FILE [--clients N]", NULL);

    int file = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0)
        fail(out, strerror(errno));
    int listener = listen_loopback(port, SOCK_NONBLOCK);

    static struct pollfd fds[MaxClients + 1];
    static struct connection connections[MaxClients + 1];
    int nfds = 1, accepted = 0, closed = 0;
    fds[0].fd = listener;
    fds[0].events = POLLIN;
    while (closed < clients) {
        if (poll(fds, (nfds_t)nfds, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll", strerror(errno));
        }
        if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
            int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
            if (fd >= 0) {
                fds[nfds].fd = fd;
                fds[nfds].events = POLLIN;
                connections[nfds].buffer = malloc(2 * ReadSize);
                if (!connections[nfds].buffer)
                    fail("out of memory", NULL);
                ++nfds;
                if (++accepted == clients) {
                    close(listener);
                    fds[0].fd = -1;
                }
            } else if (errno != EAGAIN && errno != EINTR) {
                fail("accept", strerror(errno));
            }
        }
        for (int i = 1; i < nfds; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            struct connection *c = &connections[i];
            ssize_t n = recv(fds[i].fd, c->buffer + c->waiting, ReadSize, 0);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                fail("recv", strerror(errno));
            }
            if (n == 0) {
                write_all(file, c->buffer, c->waiting);
                close(fds[i].fd);
                fds[i].fd = -1;
                free(c->buffer);
                ++closed;
                continue;
            }
            /* Every line feed of the read, as a receiver that cuts lines finds them. */
            const char *begin = c->buffer + c->waiting, *end = begin + n, *last = NULL;
            for (const char *p = begin; p < end;) {
                const char *lf = memchr(p, '\n', (size_t)(end - p));
                if (!lf)
                    break;
                last = lf;
                p = lf + 1;
            }
            size_t have = c->waiting + (size_t)n;
            size_t whole = last ? (size_t)(last + 1 - c->buffer) : (have >= ReadSize ? have : 0);
            write_all(file, c->buffer, whole);
            memmove(c->buffer, c->buffer + whole, have - whole);
            c->waiting = have - whole;
        }
    }
    if (close(file) != 0)
        fail(out, strerror(errno));
    return 0;
}
