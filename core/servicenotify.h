#pragma once

#include <QByteArray>

// Tells the service manager that started the receiver how it is doing, by
// its notification protocol: one datagram of "NAME=value" lines to the
// socket that NOTIFY_SOCKET names (a path, or an abstract name after "@").
// Without NOTIFY_SOCKET, or on a system without such a manager (Windows),
// nothing is sent. Never waits.

// True when a service manager listens for notifications.
bool serviceNotificationWanted();

// Sends state ("READY=1", "STATUS=...", "STOPPING=1", lines joined by line
// feeds); false when it could not be sent.
bool notifyService(const QByteArray &state);
