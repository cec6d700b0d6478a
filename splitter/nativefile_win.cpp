#include "nativefile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <io.h>
#include <windows.h>

namespace NativeFile {

namespace {
// Names arrive in the local 8-bit encoding (the ANSI code page), as the
// command line gave them.
std::vector<wchar_t> wideName(const QByteArray &path)
{
    const int needed = MultiByteToWideChar(CP_ACP, 0, path.constData(), int(path.size()), nullptr, 0);
    std::vector<wchar_t> name(size_t(qMax(needed, 0)) + 1, L'\0');
    if (needed > 0)
        MultiByteToWideChar(CP_ACP, 0, path.constData(), int(path.size()), name.data(), needed);
    return name;
}

int errnoFor(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_PIPE_BUSY:
        return EAGAIN;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    default:
        return EIO;
    }
}

HANDLE handleOf(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

Identity identityOfHandle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return {};
    return { quint64(info.dwVolumeSerialNumber),
             (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow), true };
}
}

Handle openAppend(const QByteArray &path, int *error)
{
    // Sharing read and write lets the analysis tools read a file while it
    // grows; no FILE_SHARE_DELETE, so a file this process holds open is not
    // removed under it by another (with it, a removal only marks the file,
    // which stays findable under its name and takes lines until the last
    // handle closes, then vanishes with them). Write access beside append access is what
    // lets a cut line be taken back out (SetEndOfFile); writes still go to
    // the end, see write(). There are no FIFOs to block on, and the
    // sticky-directory link rule of the POSIX body has no counterpart here:
    // Windows directories carry no sticky bit, and creating a symbolic link
    // is itself a privilege.
    const std::vector<wchar_t> name = wideName(path);
    HANDLE h = CreateFileW(name.data(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = errnoFor(GetLastError());
        return InvalidHandle;
    }
    return reinterpret_cast<Handle>(h);
}

qint64 write(Handle handle, const char *data, qint64 length, int *error)
{
    HANDLE h = handleOf(handle);
    // Bytes go out as they are: a line feed stays one byte.
    const DWORD chunk = DWORD(qMin<qint64>(length, qint64(1) << 30));
    DWORD written = 0;
    BOOL ok;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        // An offset of all ones writes at the end of the file, in one step
        // with the write, as an append-only handle would.
        OVERLAPPED at {};
        at.Offset = 0xFFFFFFFF;
        at.OffsetHigh = 0xFFFFFFFF;
        ok = WriteFile(h, data, chunk, &written, &at);
    } else {
        ok = WriteFile(h, data, chunk, &written, nullptr);
    }
    if (!ok) {
        *error = errnoFor(GetLastError());
        return -1;
    }
    return qint64(written);
}

qint64 writeGather(Handle handle, const Piece *pieces, int count, int *error)
{
    // No gathering write for these handles: the pieces one after the other,
    // stopping where one was not taken whole.
    qint64 done = 0;
    for (int i = 0; i < qMin(count, MostPieces); ++i) {
        qint64 at = 0;
        while (at < pieces[i].length) {
            const qint64 n = write(handle, pieces[i].data + at, pieces[i].length - at, error);
            if (n < 0)
                return done > 0 ? done : -1;
            if (n == 0)
                return done;
            at += n;
            done += n;
        }
    }
    return done;
}

bool waitWritable(Handle, int)
{
    // No FIFOs here that could take nothing for a while.
    return false;
}

qint64 size(Handle handle)
{
    HANDLE h = handleOf(handle);
    LARGE_INTEGER n;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &n))
        return -1;
    return qint64(n.QuadPart);
}

bool truncate(Handle handle, qint64 size, int *error)
{
    HANDLE h = handleOf(handle);
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h))
        return true;
    if (error)
        *error = errnoFor(GetLastError());
    return false;
}

void close(Handle handle)
{
    if (handle != InvalidHandle)
        CloseHandle(handleOf(handle));
}

Identity identity(Handle handle)
{
    return identityOfHandle(handleOf(handle));
}

Identity identityOfPath(const QByteArray &path)
{
    // Attribute access only and every sharing mode allowed: this only looks
    // at the file, whoever holds it open. A link is followed, as stat does.
    const std::vector<wchar_t> name = wideName(path);
    HANDLE h = CreateFileW(name.data(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const Identity id = identityOfHandle(h);
    CloseHandle(h);
    return id;
}

bool removeStale(const QByteArray &path)
{
    const std::vector<wchar_t> name = wideName(path);
    const DWORD attributes = GetFileAttributesW(name.data());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DEVICE))
        return false;
    // A reparse point (a symbolic link or junction) is removed itself, never
    // what it leads to; a link to a directory is a directory entry.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.data()) != 0
                                                       : DeleteFileW(name.data()) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    // A file open elsewhere without delete sharing stays (sharing violation),
    // and its lines are appended.
    return DeleteFileW(name.data()) != 0;
}

QByteArray directoryOf(const QByteArray &path)
{
    const qsizetype slash = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    if (slash < 0)
        return path.size() >= 2 && path.at(1) == ':' ? path.left(2) : QByteArrayLiteral(".");
    if (slash == 0 || (slash == 2 && path.at(1) == ':'))
        return path.left(slash + 1);
    return path.left(slash);
}

Handle openPrivate(const QByteArray &directory, int *error)
{
    // No sharing and deleted on close: nobody else can open it, and it goes
    // with its handle, whatever ends the process.
    static unsigned counter = 0;
    QByteArray dir = directory.isEmpty() ? QByteArrayLiteral(".") : directory;
    if (!dir.endsWith('\\') && !dir.endsWith('/'))
        dir += '\\';
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = dir + ".duzodi-spool-" + QByteArray::number(quint64(GetCurrentProcessId())) + '-'
            + QByteArray::number(quint64(GetTickCount64())) + '-' + QByteArray::number(++counter) + ".tmp";
        const std::vector<wchar_t> wide = wideName(name);
        HANDLE h = CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return reinterpret_cast<Handle>(h);
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            *error = errnoFor(code);
            return InvalidHandle;
        }
    }
    *error = EEXIST;
    return InvalidHandle;
}

qint64 readAt(Handle handle, qint64 offset, char *data, qint64 length, int *error)
{
    OVERLAPPED at {};
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD done = 0;
    if (!ReadFile(handleOf(handle), data, DWORD(qMin<qint64>(length, qint64(1) << 30)), &done, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF)
            return 0;
        *error = errnoFor(code);
        return -1;
    }
    return qint64(done);
}

Mapping map(Handle handle, qint64 length)
{
    if (length <= 0 || quint64(length) > quint64(SIZE_MAX))
        return {};
    HANDLE object = CreateFileMappingW(handleOf(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!object)
        return {};
    const void *view = MapViewOfFile(object, FILE_MAP_READ, 0, 0, SIZE_T(length));
    if (!view) {
        CloseHandle(object);
        return {};
    }
    return { static_cast<const char *>(view), length, reinterpret_cast<qintptr>(object) };
}

void unmap(Mapping &mapping)
{
    if (mapping.data)
        UnmapViewOfFile(mapping.data);
    if (mapping.object)
        CloseHandle(reinterpret_cast<HANDLE>(mapping.object));
    mapping = {};
}

Handle openRead(const QByteArray &path, int *error)
{
    const std::vector<wchar_t> name = wideName(path);
    HANDLE h = CreateFileW(name.data(), FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = errnoFor(GetLastError());
        return InvalidHandle;
    }
    return reinterpret_cast<Handle>(h);
}

QByteArray errorText(int error)
{
    return QByteArray(std::strerror(error));
}

namespace {
// The C runtime's standard error: where a console was attached at start-up
// it is the console, which the process's standard handle may not be.
HANDLE standardError()
{
    const intptr_t h = _get_osfhandle(_fileno(stderr));
    return h == -1 || h == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// A pipe tells no free space, so one that still holds unread bytes of an
// earlier text is taken as full; files and consoles take output at once.
bool pipeHoldsUnread(HANDLE h)
{
    if (GetFileType(h) != FILE_TYPE_PIPE)
        return false;
    DWORD waiting = 0;
    return PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
}
}

qint64 writeStandardError(const char *data, qint64 length)
{
    const HANDLE h = standardError();
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return -1;
    if (pipeHoldsUnread(h))
        return 0;
    DWORD written = 0;
    if (!WriteFile(h, data, DWORD(qMin<qint64>(length, 4096)), &written, nullptr))
        return -1;
    return qint64(written);
}

void waitForStandardError(int timeoutMs)
{
    // Nothing to wait on: look again after a while, sooner when the pipe empties.
    const HANDLE h = standardError();
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (h == INVALID_HANDLE_VALUE || h == nullptr || !pipeHoldsUnread(h))
            return;
        Sleep(10);
    }
}

} // namespace NativeFile
