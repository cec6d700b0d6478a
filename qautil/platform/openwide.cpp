/*
 * Opens a file descriptor by UTF-16 name; permission matters only when flags let the call create
 * the file.
 */
#include "qaplatform.h"

#ifdef _WIN32
#include <io.h>

int QAPlatform::openWide(const char16_t *name, int flags, int permission)
{
    return _wopen(reinterpret_cast<const wchar_t *>(name), flags, permission);
}

#else
#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

int QAPlatform::openWide(const char16_t *name, int flags, int permission)
{
    // Reading is always allowed; only the write permission is a choice.
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    // PermissionRead is never tested. With PermissionWrite 0444 becomes 0666, which a umask of 022
    // cuts to 0644.
    if (permission & PermissionWrite)
        mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    const QByteArray localName = QString::fromUtf16(name).toLocal8Bit();
    return ::open(localName.constData(), flags, mode);
}

#endif
