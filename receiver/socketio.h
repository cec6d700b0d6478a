#pragma once

#include <QtGlobal>

#include <vector>

// The few calls on an accepted connection's socket, one body per platform.
namespace SocketIo {

// Nothing to read now; the connection is still open.
constexpr qint64 WouldBlock = -1;
// The connection failed (reset by the peer, say).
constexpr qint64 Failed = -2;

// Makes the socket's reads return at once; false when it cannot.
bool setNonBlocking(qintptr socket);

// Reads up to length bytes: how many were read, 0 when the peer has closed
// its side, WouldBlock or Failed.
qint64 receive(qintptr socket, char *data, qint64 length);

// The bytes the system holds for the socket now, ready to be read (0 when
// it cannot tell).
qint64 pendingBytes(qintptr socket);

// For each socket, whether its peer may have ended the connection (closed
// its side, or reset it): its end is then among what the system holds for
// it. Never false for a socket whose end has arrived; where the system
// cannot tell, true for every socket.
std::vector<char> mayHaveEnded(const std::vector<qintptr> &sockets);

void close(qintptr socket);

} // namespace SocketIo
