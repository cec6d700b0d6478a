#include "socketio.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

qint64 pendingBytes(qintptr socket)
{
    int n = 0;
    return ::ioctl(int(socket), FIONREAD, &n) == 0 && n > 0 ? qint64(n) : 0;
}

std::vector<char> mayHaveEnded(const std::vector<qintptr> &sockets)
{
    std::vector<char> ended(sockets.size(), 0);
    if (sockets.empty())
        return ended;
#ifdef POLLRDHUP
    // The peer's FIN is seen here even while bytes before it wait unread.
    std::vector<pollfd> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i)
        fds[i] = pollfd { int(sockets[i]), POLLRDHUP, 0 };
    int n = 0;
    do
        n = ::poll(fds.data(), nfds_t(fds.size()), 0);
    while (n < 0 && errno == EINTR);
    if (n >= 0) {
        for (size_t i = 0; i < fds.size(); ++i)
            ended[i] = (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        return ended;
    }
#endif
    ended.assign(sockets.size(), 1);
    return ended;
}

void close(qintptr socket)
{
    ::close(int(socket));
}

} // namespace SocketIo
