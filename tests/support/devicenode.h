#pragma once

// Device nodes made inside a test's own temporary directory, so that no test
// ever hands a system path (/dev/full, /dev/null) to code that may remove,
// truncate or create the file it names.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
// Windows has no device nodes a test could make in its own directory.
inline QString makeFullDevice(const QString &)
{
    return QStringLiteral("no device nodes on Windows");
}

inline QString makeNullDevice(const QString &)
{
    return QStringLiteral("no device nodes on Windows");
}

inline bool isCharacterDevice(const QString &)
{
    return false;
}
#else

// Makes a character device at path with the numbers of the kernel's "full"
// device (every write fails with ENOSPC). Returns an empty string on success,
// otherwise why it could not be made (not root, a file system without device
// nodes), for QSKIP.
inline QString makeFullDevice(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        return QStringLiteral("cannot make a device node here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(name.constData());
        return QStringLiteral("device nodes cannot be opened here (nodev mount)");
    }
    const ssize_t n = ::write(fd, "x", 1);
    const int error = errno;
    ::close(fd);
    if (n >= 0 || error != ENOSPC) {
        ::unlink(name.constData());
        return QStringLiteral("the full device accepts writes on this system");
    }
    return QString();
}

// Makes a character device at path with the numbers of the kernel's "null"
// device (takes every write, holds nothing). Empty string on success,
// otherwise why not, for QSKIP.
inline QString makeNullDevice(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return QStringLiteral("cannot make a device node here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(name.constData());
        return QStringLiteral("device nodes cannot be opened here (nodev mount)");
    }
    ::close(fd);
    return QString();
}

// True when path names a character device (the node is still there, and was
// neither removed nor replaced by a regular file).
inline bool isCharacterDevice(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}
#endif

} // namespace testsupport
