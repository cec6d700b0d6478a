/*
 * Wraps descriptor calls for non-blocking reads and folds errno into the two negative results
 * callers test.
 */
#include "socketio.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketIo {

bool setNonBlocking(qintptr socket)
{
    // The present flags are read first so that only O_NONBLOCK is added.
    const int flags = ::fcntl(int(socket), F_GETFL);
    return flags >= 0 && ::fcntl(int(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

qint64 receive(qintptr socket, char *data, qint64 length)
{
    while (true) {
        const ssize_t n = ::read(int(socket), data, size_t(length));
        if (n >= 0)
            return n;
        // A signal interrupted the read before any data came; try again.
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : Failed;
    }
}

void close(qintptr socket)
{
    ::close(int(socket));
}

} // namespace SocketIo
