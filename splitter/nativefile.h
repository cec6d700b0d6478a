#pragma once

#include <QByteArray>
#include <QtGlobal>

// The few file-system calls of the result and status files, one body per
// platform (nativefile_posix.cpp, nativefile_win.cpp). Names are the bytes
// the user typed (the local 8-bit encoding); errors are errno values (a
// Windows body maps its own codes onto the nearest errno value).
namespace NativeFile {

using Handle = qintptr;
constexpr Handle InvalidHandle = -1;

// Which file a name or a handle leads to; two equal identities are one file.
struct Identity
{
    quint64 device = 0;
    quint64 index = 0;
    bool valid = false;
    bool operator==(const Identity &other) const
    {
        return valid && other.valid && device == other.device && index == other.index;
    }
};

// Opens path for appending, creating a missing file (readable and writable
// by everyone the umask allows). Never blocks: a FIFO without a reader
// fails (ENXIO). In a sticky world-writable directory a symbolic link owned
// by another user (neither this process's user nor the directory's owner)
// is not followed (EACCES). Returns InvalidHandle with *error set.
Handle openAppend(const QByteArray &path, int *error);

// Writes up to length bytes at the end of the file; returns how many were
// written, or -1 with *error set. A file that would block takes nothing
// (EAGAIN); a file past the process's size limit fails (EFBIG).
qint64 write(Handle handle, const char *data, qint64 length, int *error);

// A piece of bytes for writeGather.
struct Piece
{
    const char *data = nullptr;
    qint64 length = 0;
};
// The most pieces one writeGather takes.
constexpr int MostPieces = 1024;

// Writes the pieces one after the other at the end of the file, in one call
// where the system has one; returns how many bytes were written (fewer than
// all when the file took no more, as write does), or -1 with *error set.
qint64 writeGather(Handle handle, const Piece *pieces, int count, int *error);

// Waits at most timeoutMs for a file that took nothing (EAGAIN: a full
// FIFO) to take bytes again; false when it cannot be waited for.
bool waitWritable(Handle handle, int timeoutMs);

// The size of an open file, -1 when it has none (a FIFO, a device).
qint64 size(Handle handle);

// Cuts an open regular file back to size bytes; false (with *error set,
// when given) when it cannot.
bool truncate(Handle handle, qint64 size, int *error = nullptr);

void close(Handle handle);

Identity identity(Handle handle);
Identity identityOfPath(const QByteArray &path);

// Removes a stale file by name: only a regular file, or a symbolic link
// itself (never what it leads to). A device, FIFO, socket or directory is
// kept, and so is a file the system will not remove (open elsewhere, on
// Windows). True when something was removed.
bool removeStale(const QByteArray &path);

// The directory a file name is in ("." for a bare name).
QByteArray directoryOf(const QByteArray &path);

// A private file for bytes that are not to be seen by anyone else: it has
// no name (or loses it at once where unnamed files are not to be had), so
// no other process can open it, and it is gone when closed. Made in
// directory, opened for reading and writing. InvalidHandle with *error set.
Handle openPrivate(const QByteArray &directory, int *error);

// Reads up to length bytes from offset; returns how many, 0 at the end,
// -1 with *error set.
qint64 readAt(Handle handle, qint64 offset, char *data, qint64 length, int *error);

// The first length bytes of a file, mapped read-only; null when the file
// cannot be mapped (then read it). unmap takes what map gave back.
struct Mapping
{
    const char *data = nullptr;
    qint64 length = 0;
    qintptr object = 0; // the platform's own handle of the mapping, if it has one
};
Mapping map(Handle handle, qint64 length);
void unmap(Mapping &mapping);

// Opens path for reading only, never blocking and sharing it with every
// other opener; InvalidHandle with *error set. For looking at what a file
// opened for appending already holds (compare identity() first).
Handle openRead(const QByteArray &path, int *error);

// The system's text for an error value.
QByteArray errorText(int error);

// Writes up to length bytes to the process's standard error only as far as
// that cannot wait for a reader: returns how many were taken (0 when the
// stream takes nothing now, a full pipe), or -1 when the stream is gone
// (closed, its reader went away). The stream may be shared with other
// processes, so it is left as it is (blocking).
qint64 writeStandardError(const char *data, qint64 length);

// Waits at most timeoutMs for standard error to take output again.
void waitForStandardError(int timeoutMs);

} // namespace NativeFile
