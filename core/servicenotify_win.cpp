#include "servicenotify.h"

// No service manager on Windows listens for these notifications.
bool serviceNotificationWanted()
{
    return false;
}

bool notifyService(const QByteArray &)
{
    return false;
}
