#include "terminal.h"

#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

int standardErrorColumns()
{
    if (::isatty(2) != 1)
        return 0;
    struct winsize size = {};
    if (::ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80;
    return size.ws_col;
}

void writeErrorWithoutWaiting(const char *data, qsizetype length)
{
    qsizetype done = 0;
    while (done < length) {
        struct pollfd ready = { 2, POLLOUT, 0 };
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
            return;
        const ssize_t n = ::write(2, data + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}
