#include "portlisteners.h"

#include <QByteArrayList>
#include <QFile>

namespace {
// The kernel's socket tables name each socket's local address as
// "ADDRESS:PORT" in hexadecimal and its state as a hexadecimal number, 0A
// for a listening socket. -1 when the table cannot be read, else whether
// a listener on port is in it.
int listenerInTable(const char *table, quint16 port)
{
    QFile file { QString::fromLatin1(table) };
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives no size for these files: read to their end.
    const QByteArrayList lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayList fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QByteArray &local = fields.at(1);
        const qsizetype colon = local.lastIndexOf(':');
        bool ok = false;
        if (colon >= 0 && local.mid(colon + 1).toUInt(&ok, 16) == port && ok && fields.at(3) == "0A")
            return 1;
    }
    return 0;
}
}

bool portHasListener(quint16 port)
{
    const int v4 = listenerInTable("/proc/net/tcp", port);
    const int v6 = listenerInTable("/proc/net/tcp6", port);
    if (v4 < 0 && v6 < 0)
        return true;
    return v4 > 0 || v6 > 0;
}
