#include "nativefile.h"

#include <cerrno>
#include <cstring>

#include <cstdlib>

#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace NativeFile {

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

namespace {
// The rule the kernel applies with fs.protected_symlinks, applied here so it
// holds where that setting is off: in a sticky world-writable directory a
// link is followed only when this user or the directory's owner owns it.
bool linkMayBeFollowed(const QByteArray &path)
{
    struct stat link;
    if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false; // replaced since the open saw a link: refuse rather than race
    struct stat dir;
    if (::stat(directoryOf(path).constData(), &dir) != 0)
        return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

bool inSharedDirectory(const QByteArray &path)
{
    struct stat dir;
    return ::stat(directoryOf(path).constData(), &dir) == 0 && (dir.st_mode & S_ISVTX)
        && (dir.st_mode & S_IWOTH);
}
}

Handle openAppend(const QByteArray &path, int *error)
{
    // O_NONBLOCK keeps a FIFO without a reader from stopping the receiver
    // (the open fails), and a full one from holding its writer beyond the
    // end of the run: its writer waits for room (waitWritable). Regular files
    // go back to blocking writes below.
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

qint64 writeGather(Handle handle, const Piece *pieces, int count, int *error)
{
    static_assert(MostPieces <= IOV_MAX, "one writev takes every piece");
    iovec vector[MostPieces];
    const int n = qMin(count, MostPieces);
    for (int i = 0; i < n; ++i)
        vector[i] = { const_cast<char *>(pieces[i].data), size_t(pieces[i].length) };
    while (true) {
        const ssize_t written = ::writev(int(handle), vector, n);
        if (written >= 0)
            return written;
        if (errno == EINTR)
            continue;
        *error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return -1;
    }
}

bool waitWritable(Handle handle, int timeoutMs)
{
    struct pollfd ready = { int(handle), POLLOUT, 0 };
    const int polled = ::poll(&ready, 1, timeoutMs);
    return polled >= 0 && (ready.revents & POLLNVAL) == 0;
}

qint64 size(Handle handle)
{
    struct stat st;
    if (::fstat(int(handle), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool truncate(Handle handle, qint64 size, int *error)
{
    if (::ftruncate(int(handle), off_t(size)) == 0)
        return true;
    if (error)
        *error = errno;
    return false;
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

Handle openPrivate(const QByteArray &directory, int *error)
{
    const QByteArray dir = directory.isEmpty() ? QByteArrayLiteral(".") : directory;
    int fd = -1;
#ifdef O_TMPFILE
    // O_EXCL: the file can never be given a name afterwards.
    fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files says so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
        *error = errno;
        return InvalidHandle;
    }
#endif
    QByteArray name = dir + "/.duzodi-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return InvalidHandle;
    }
    ::unlink(name.constData());
    return fd;
}

qint64 readAt(Handle handle, qint64 offset, char *data, qint64 length, int *error)
{
    while (true) {
        const ssize_t n = ::pread(int(handle), data, size_t(length), off_t(offset));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        *error = errno;
        return -1;
    }
}

Mapping map(Handle handle, qint64 length)
{
    if (length <= 0 || quint64(length) > quint64(SIZE_MAX))
        return {};
    void *p = ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, int(handle), 0);
    if (p == MAP_FAILED)
        return {};
    // Read once, front to back.
    (void)::madvise(p, size_t(length), MADV_SEQUENTIAL);
    return { static_cast<const char *>(p), length, 0 };
}

void unmap(Mapping &mapping)
{
    if (mapping.data)
        ::munmap(const_cast<char *>(mapping.data), size_t(mapping.length));
    mapping = {};
}

Handle openRead(const QByteArray &path, int *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = errno;
        return InvalidHandle;
    }
    return fd;
}

QByteArray errorText(int error)
{
    return QByteArray(std::strerror(error));
}

qint64 writeStandardError(const char *data, qint64 length)
{
    // A pipe that polls writable has room for one piece of up to PIPE_BUF
    // bytes, which it takes whole: a blocking write of that size never waits.
    const qint64 piece = qMin<qint64>(length, PIPE_BUF);
    while (true) {
        struct pollfd ready = { STDERR_FILENO, POLLOUT, 0 };
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
        if (polled == 0 || (ready.revents & POLLOUT) == 0)
            return 0;
        const ssize_t n = ::write(STDERR_FILENO, data, size_t(piece));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void waitForStandardError(int timeoutMs)
{
    struct pollfd ready = { STDERR_FILENO, POLLOUT, 0 };
    (void)::poll(&ready, 1, timeoutMs);
}

} // namespace NativeFile
