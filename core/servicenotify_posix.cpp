#include "servicenotify.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The manager's socket as an address; false when NOTIFY_SOCKET names none
// this code can reach (unset, another kind of address, too long).
bool notifyAddress(sockaddr_un &address, socklen_t &length)
{
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    if (name.size() < 2 || (name.at(0) != '/' && name.at(0) != '@')
        || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // An abstract name begins with a zero byte and has no terminator.
    if (name.at(0) == '@')
        address.sun_path[0] = '\0';
    length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (name.at(0) == '/' ? 1 : 0));
    return true;
}
}

bool serviceNotificationWanted()
{
    sockaddr_un address;
    socklen_t length = 0;
    return notifyAddress(address, length);
}

bool notifyService(const QByteArray &state)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!notifyAddress(address, length))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ssize_t sent = -1;
    do {
        sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&address), length);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == state.size();
}
