#pragma once

#include "nativefile.h"

#include <QByteArray>

#include <atomic>

// The earlier bytes of one client's unfinished long line, kept out of every
// result file until the line ends: a private, unnamed file beside the file
// the line is for (so the final copy stays on one file system), or in the
// temporary directory where that directory is missing or takes no file. It goes when the
// object goes, with nothing left on disk.
class LineSpool
{
public:
    LineSpool() = default;
    ~LineSpool();
    LineSpool(const LineSpool &) = delete;
    LineSpool &operator=(const LineSpool &) = delete;

    // Makes the spool for a line going to the result file at path. False
    // with *error set when no private file can be made.
    bool open(const QByteArray &path, int *error);
    bool isOpen() const { return m_handle != NativeFile::InvalidHandle; }

    // Adds bytes at the end; false with *error set when they are not all
    // kept (a full disk), after which the spool is of no use.
    bool append(const char *data, qsizetype length, int *error);

    qint64 size() const { return m_size; }

    // Writes every byte of the spool to the end of target: in one write from
    // a mapping where the spool can be mapped (a regular file opened for
    // appending takes it in one piece, with nothing of another writer inside
    // it; some file systems, tmpfs among them, show its size growing to a
    // reader while the copy runs), else in pieces. Returns the bytes that
    // reached target; fewer than size() with *error set.
    // A full FIFO as target is waited for as ResultFile::writeAll does.
    qint64 copyTo(NativeFile::Handle target, int *error, const std::atomic<bool> *ending = nullptr) const;

private:
    NativeFile::Handle m_handle = NativeFile::InvalidHandle;
    qint64 m_size = 0;
};
