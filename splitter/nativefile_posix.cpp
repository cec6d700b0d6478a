#include "nativefile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NativeFile {

namespace {
QByteArray parentDirectory(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// The rule the kernel applies with fs.protected_symlinks, applied here so it
// holds where that setting is off: in a sticky world-writable directory a
// link is followed only when this user or the directory's owner owns it.
bool linkMayBeFollowed(const QByteArray &path)
{
    struct stat link;
    if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false; // replaced since the open saw a link: refuse rather than race
    struct stat dir;
    if (::stat(parentDirectory(path).constData(), &dir) != 0)
        return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

bool inSharedDirectory(const QByteArray &path)
{
    struct stat dir;
    return ::stat(parentDirectory(path).constData(), &dir) == 0 && (dir.st_mode & S_ISVTX)
        && (dir.st_mode & S_IWOTH);
}
}

Handle openAppend(const QByteArray &path, int *error)
{
    // O_NONBLOCK keeps a FIFO without a reader from stopping the receiver;
    // regular files go back to blocking writes below.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    if (inSharedDirectory(path)) {
        // Not following any link first, so a link that appears after the
        // check is never followed unchecked.
        fd = ::open(path.constData(), flags | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == ELOOP) {
            if (!linkMayBeFollowed(path)) {
                *error = EACCES;
                return InvalidHandle;
            }
            fd = ::open(path.constData(), flags, 0666);
        }
    } else {
        fd = ::open(path.constData(), flags, 0666);
    }
    if (fd < 0) {
        *error = errno;
        return InvalidHandle;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0)
            (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

qint64 write(Handle handle, const char *data, qint64 length, int *error)
{
    while (true) {
        const ssize_t n = ::write(int(handle), data, size_t(length));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        *error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return -1;
    }
}

qint64 size(Handle handle)
{
    struct stat st;
    if (::fstat(int(handle), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool truncate(Handle handle, qint64 size)
{
    return ::ftruncate(int(handle), off_t(size)) == 0;
}

void close(Handle handle)
{
    if (handle != InvalidHandle)
        ::close(int(handle));
}

Identity identity(Handle handle)
{
    struct stat st;
    if (::fstat(int(handle), &st) != 0)
        return {};
    return { quint64(st.st_dev), quint64(st.st_ino), true };
}

Identity identityOfPath(const QByteArray &path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return {};
    return { quint64(st.st_dev), quint64(st.st_ino), true };
}

bool removeStale(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    return ::unlink(path.constData()) == 0;
}

QByteArray errorText(int error)
{
    return QByteArray(std::strerror(error));
}

} // namespace NativeFile
