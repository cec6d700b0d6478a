/*
 * Asks poll with a zero timeout before each write, and drops the remaining bytes once the
 * descriptor takes no more.
 */
#include "standardoutput.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

void writeOutputWithoutWaiting(const char *data, qsizetype length)
{
    const int fd = ::fileno(stdout);
    qsizetype done = 0;
    while (done < length) {
        struct pollfd ready = { fd, POLLOUT, 0 };
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
            return;
        const ssize_t n = ::write(fd, data + done, size_t(length - done));
        // Interrupted before any byte was written: poll again and retry from the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}
