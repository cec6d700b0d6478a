#include "socketio.h"

#include <winsock2.h>

namespace SocketIo {

bool setNonBlocking(qintptr socket)
{
    u_long on = 1;
    return ::ioctlsocket(SOCKET(socket), FIONBIO, &on) == 0;
}

qint64 receive(qintptr socket, char *data, qint64 length)
{
    // recv takes an int length, so one call asks for at most 1 GiB.
    const int n = ::recv(SOCKET(socket), data, int(qMin<qint64>(length, qint64(1) << 30)), 0);
    if (n >= 0)
        return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? WouldBlock : Failed;
}

qint64 pendingBytes(qintptr socket)
{
    u_long n = 0;
    return ::ioctlsocket(SOCKET(socket), FIONREAD, &n) == 0 ? qint64(n) : 0;
}

std::vector<char> mayHaveEnded(const std::vector<qintptr> &sockets)
{
    // Winsock tells a peer's close only by a read that returns nothing:
    // every socket may have ended.
    return std::vector<char>(sockets.size(), 1);
}

void close(qintptr socket)
{
    ::closesocket(SOCKET(socket));
}

} // namespace SocketIo
