#pragma once

#include "filewriter.h"
#include "nativefile.h"

class LineSpool;
struct LineBuffer;

#include <QByteArray>

#include <cstring>
#include <memory>
#include <utility>

// One result file: lines are gathered in memory and written with one system
// call per file per read, on the writer's thread when there is one (the
// lines of one read are written while the next read is framed). The
// descriptor is kept between lines; a logical (re)open checks that the name
// still leads to the same file, at most once per read, so renaming or
// removing a result file from outside has the same effect as if the file
// were opened afresh for every block. The first open of a run cuts back a
// torn last line that an earlier run left when it was killed inside a write.
class ResultFile
{
public:
    explicit ResultFile(const QByteArray &path = QByteArray()) : m_path(path) { }
    ~ResultFile();
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    void setPath(const QByteArray &path) { m_path = path; }
    // Hands the queued lines of each flush to writer; null writes them at once.
    void setWriter(FileWriter *writer) { m_writer = writer; }
    const QByteArray &path() const { return m_path; }

    // Opens (or confirms) the file in append mode; the answer holds for the
    // rest of the read identified by generation.
    bool open(quint64 generation)
    {
        if (m_checkedGeneration == generation)
            return m_openThisGeneration;
        return reopen(generation);
    }

    // Queues the whole lines of buffer from byte from up to byte to (count
    // lines). When nothing is queued and the range is the whole buffer, the
    // two buffers are swapped: the lines are not copied, and the buffer
    // handed back is this file's empty one, for the next read.
    void adopt(LineBuffer &buffer, qsizetype from, qsizetype to, qint64 count);

    // Writes what is queued, or hands it to the writer. Returns the number
    // of whole lines known to have reached the file since the last call; a
    // line cut by a failing write is taken back out of the file.
    qint64 flush();

    // Waits for the lines handed to the writer; returns the whole lines
    // written since the last call, as flush does.
    qint64 finishWrites();

    // Writes what is queued, closes the descriptor; returns whole lines written.
    qint64 close();

    // Appends the one whole line held in spool, after everything queued, in
    // one step (see LineSpool::copyTo). Returns the whole lines written
    // since the last call, the spooled one included when it got in whole; a
    // line cut by a failing write is taken back out, as for any line.
    qint64 appendSpooled(const LineSpool &spool);

    // Removes the file by name (after writing what is queued). Returns the
    // number of lines written before the removal.
    qint64 remove();

    // The reason of the latest failure (errno), 0 when there was none since
    // the last call of takeError.
    int takeError();

private:
    bool reopen(quint64 generation);
    void repairTail();
    qint64 writeBuffer(const char *data, qsizetype length, qint64 lines);
    qint64 flushQueue();
    qint64 takeLinesWritten() { return std::exchange(m_linesWritten, 0); }
    void collectJob(bool wait);
    bool collectOldest(bool wait);

    QByteArray m_path;
    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    qint64 m_queuedLines = 0;
    FileWriter *m_writer = nullptr;
    // Reads handed to the writer, oldest first, each in a buffer of its
    // own; no other call touches the descriptor until they are collected.
    // Several in flight let the writer fall behind a burst without holding
    // up the rules for other files and clients; what they hold counts in the
    // backlog until written, which stops the readers instead.
    static constexpr int MaxJobs = FileWriter::MaxJobs;
    struct Pending
    {
        FileWriter::Job job;
        std::unique_ptr<char[]> data;
        qsizetype capacity = 0;
    };
    Pending m_pending[MaxJobs];
    int m_firstPending = 0;
    int m_pendingCount = 0;
    std::unique_ptr<char[]> m_spare; // a written job's buffer, for the next read
    qsizetype m_spareCapacity = 0;
    NativeFile::Handle m_handle = NativeFile::InvalidHandle;
    NativeFile::Identity m_identity;
    quint64 m_checkedGeneration = 0;
    bool m_openThisGeneration = false;
    bool m_tailChecked = false; // the tail is looked at once, at the run's first open
    int m_error = 0;
    qint64 m_linesWritten = 0; // written straight through, not yet reported
};
