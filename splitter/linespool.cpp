#include "linespool.h"

#include "resultfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <memory>

namespace {
// The piece read back at a time where the spool cannot be mapped.
constexpr qint64 CopyPiece = 1024 * 1024;
}

LineSpool::~LineSpool()
{
    NativeFile::close(m_handle);
}

bool LineSpool::open(const QByteArray &path, int *error)
{
    m_size = 0;
    m_handle = NativeFile::openPrivate(NativeFile::directoryOf(path), error);
    if (m_handle != NativeFile::InvalidHandle)
        return true;
    // A directory that takes no new file (read-only, or a device's) may
    // still hold a file that takes lines, and a missing one may be made
    // before the line ends: keep the line elsewhere then. A full disk is
    // not known here (a file without bytes takes no room), only when the
    // line's bytes go in.
    const int first = *error;
    if (first != EACCES && first != EPERM && first != EROFS && first != ENOENT && first != ENOTDIR)
        return false;
    m_handle = NativeFile::openPrivate(QFile::encodeName(QDir::tempPath()), error);
    if (m_handle != NativeFile::InvalidHandle)
        return true;
    *error = first;
    return false;
}

bool LineSpool::append(const char *data, qsizetype length, int *error)
{
    const qsizetype done = ResultFile::writeAll(m_handle, data, length, error);
    m_size += done;
    return done == length;
}

qint64 LineSpool::copyTo(NativeFile::Handle target, int *error, const std::atomic<bool> *ending) const
{
    if (m_size == 0)
        return 0;
    NativeFile::Mapping mapping = NativeFile::map(m_handle, m_size);
    if (mapping.data) {
        const qint64 done = ResultFile::writeAll(target, mapping.data, m_size, error, ending);
        NativeFile::unmap(mapping);
        return done;
    }
    const std::unique_ptr<char[]> piece(new char[size_t(CopyPiece)]);
    qint64 done = 0;
    while (done < m_size) {
        const qint64 n = NativeFile::readAt(m_handle, done, piece.get(), qMin(CopyPiece, m_size - done), error);
        if (n <= 0) {
            if (n == 0)
                *error = EIO;
            break;
        }
        const qint64 written = ResultFile::writeAll(target, piece.get(), n, error, ending);
        done += written;
        if (written < n)
            break;
    }
    return done;
}
