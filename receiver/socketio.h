#pragma once

#include <QtGlobal>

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

void close(qintptr socket);

} // namespace SocketIo
