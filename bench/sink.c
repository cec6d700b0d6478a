/* sink: the receive-only limit. Accepts N connections on 127.0.0.1:PORT,
 * one thread per connection receiving 256 KiB at a time and discarding
 * it, and ends when all N have closed. Prints bytes= (all connections) and
 * done_ns= (CLOCK_MONOTONIC, when the last one closed) on standard output. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* The main thread accepts the requested number of connections and gives each a thread, which adds
   up received bytes in its own slot of a shared array until the peer closes. Main fills a slot
   before its thread starts and reads the results only after joining that thread, so no lock is
   needed. A receive error ends that one connection, yet still makes the exit status 1. */
#define PROGRAM_NAME "sink"
#include "benchsupport.h"

enum { MaxClients = 1024, BufferSize = 256 * 1024 };

struct connection {
    int fd;
    unsigned long long bytes;
    long long done_ns;
    int failed;
};

static void *receive(void *arg)
{
    struct connection *c = arg;
    char *buffer = malloc(BufferSize);
    if (!buffer)
        fail("out of memory", NULL);
    for (;;) {
        ssize_t n = recv(c->fd, buffer, BufferSize, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "sink: recv: %s\n", strerror(errno));
            c->failed = 1;
            break;
        }
        if (n == 0)
            break;
        c->bytes += (unsigned long long)n;
    }
    /* Taken before the socket and buffer are released, so that work stays out of the measured
       time. */
    c->done_ns = now_ns();
    close(c->fd);
    free(buffer);
    return NULL;
}

int main(int argc, char **argv)
{
    int port = 0, clients = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--port"))
            port = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--clients"))
            clients = atoi(argv[i + 1]);
        else
            fail("unknown option", argv[i]);
    }
    if (port < 1 || port > 65535 || clients < 1 || clients > MaxClients)
        fail("usage: sink --port N [--clients N]", NULL);

    int listener = listen_loopback(port, 0);

    /* Static storage starts zeroed, which receive relies on: it adds to bytes and leaves failed
       alone on success. */
    static struct connection connections[MaxClients];
    pthread_t threads[MaxClients];
    for (int i = 0; i < clients; ++i) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                /* Cancels the loop's increment, so an interrupted accept retries the same slot. */
                --i;
                continue;
            }
            fail("accept", strerror(errno));
        }
        connections[i].fd = fd;
        int e = pthread_create(&threads[i], NULL, receive, &connections[i]);
        if (e)
            fail("pthread_create", strerror(e));
    }
    close(listener);
    unsigned long long bytes = 0;
    long long done = 0;
    int failed = 0;
    for (int i = 0; i < clients; ++i) {
        pthread_join(threads[i], NULL);
        bytes += connections[i].bytes;
        /* Threads are joined in accept order, not in closing order, so the latest time is searched
           for: 900 then 500 gives 900. */
        if (connections[i].done_ns > done)
            done = connections[i].done_ns;
        failed |= connections[i].failed;
    }
    printf("bytes=%llu\ndone_ns=%lld\n", bytes, done);
    return failed;
}
