#pragma once

#include "framedread.h"
#include "nativefile.h"
#include "resultchannel.h"
#include "workqueue.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class BufferPool;

// A point in the writes of every result file: each file marks it once
// everything queued for it before is written, with the lines it took by
// then; the last one runs done, on its own thread.
struct WriteMark
{
    explicit WriteMark(std::function<void(WriteMark &)> whenDone) : done(std::move(whenDone)) { }
    std::atomic<int> pending { 0 };
    qint64 written[ChannelCount] = {};
    std::function<void(WriteMark &)> done;

    // One part of the mark is reached.
    void reached()
    {
        if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            done(*this);
    }
};

// One result file and the thread that writes it. The rules queue what is to
// happen to the file in their order (lines, a close, a removal, a mark) and
// never wait for it; the file's thread does it in that order: what is
// queued while it writes goes out together in one gathering write. A lone
// small job of lines for a regular file, queued while the thread sleeps,
// is written by the rules themselves, in line (the thread takes nothing
// meanwhile): it is what the thread would do, without its wake-up.
//
// The descriptor is kept between lines; when the rules would open the file
// afresh (after a block end, a line elsewhere, a connection's end), the
// file checks that its name still leads to the same file, so renaming or
// removing a result file from outside has the same effect as opening it
// afresh for every block. At the run's first open a file that does not end
// on a line feed (an earlier run killed inside a write, or a user's own
// file) gets one, so this run's first line is never glued to what is
// there; nothing is cut. A write that fails part-way has the cut line taken
// back out of the file, so it ends on a line feed; a line whose file cannot
// be opened or written is lost and not counted, and the first failure in
// each connection is said once. A full FIFO is waited for as a slow disk
// is, until the file is told to give up.
class ResultFile
{
public:
    // One read's lines for the file: the bytes of the chain from skip on,
    // the long lines spooled among them; lines: how many, the spooled ones
    // included.
    struct Part
    {
        Chunk *chunks = nullptr;
        qsizetype skip = 0;
        qsizetype bytes = 0; // of the chain, skip included
        qint64 lines = 0;
        std::vector<LineBatch::Spooled> spooled;
        // Where dates go, filled in as the lines are written.
        std::vector<char *> dates;
        // Open the file afresh (or confirm it) first.
        bool reopen = false;
        // The connection the lines came in: a failure is said once in it.
        quint64 epoch = 0;
    };
    struct Job
    {
        enum class Kind { Lines, Close, Remove, Mark };
        Kind kind = Kind::Lines;
        // Lines: the lines of the reads the rules applied together, in order.
        std::vector<Part> parts;
        std::shared_ptr<WriteMark> mark;
    };

    // statusPath: the status file when records are written (a result file
    // that is also the status file is left as it is at its first open).
    ResultFile(int channel, const QByteArray &path, const QByteArray &statusPath, BufferPool &pool);
    // Everything queued is done first, the descriptor closed.
    ~ResultFile();
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    const QByteArray &path() const { return m_path; }

    // Never waits: the bytes queued are bounded by what the readers may hold.
    void queue(Job job);
    // The mark is reached once everything queued so far is done: at once
    // when nothing is.
    void mark(const std::shared_ptr<WriteMark> &mark);
    // Lines that reached the file so far.
    qint64 written() const { return m_written.load(std::memory_order_acquire); }
    // Waits until everything queued so far is done.
    void settle();
    // The run is ending: a full FIFO is waited for only while it takes
    // something now and then; one that takes nothing for a while loses the
    // rest of its lines.
    void ending() { m_ending.store(true, std::memory_order_relaxed); }

    // Writes all of data, waiting for a full FIFO as long as it takes bytes
    // (until *ending, when given, and then only while it takes some now and
    // then); returns how much was written (less with *error set).
    static qsizetype writeAll(NativeFile::Handle handle, const char *data, qsizetype length, int *error,
                              const std::atomic<bool> *ending = nullptr);
    // Whether a write that took nothing (a full FIFO) is waited for again:
    // waits for room a while; false when the writer is to give up.
    static bool waitForRoom(NativeFile::Handle handle, const std::atomic<bool> *ending, qint64 *stalledSince);
    // Takes the last cut bytes of a failed write back out of the file, so it
    // ends on a line feed again (a file without a size, a FIFO, keeps them).
    static void takeBack(NativeFile::Handle handle, qint64 cut);

private:
    using Queue = WorkQueue<Job, ResultFile>;
    friend Queue;
    void handle(Queue::Kind kind, Job &job, bool more);
    void finished(Queue::Kind, Job &) { }

    struct Range
    {
        const Chunk *chain;
        qsizetype from; // bytes of the chain
        qsizetype to;
        qint64 lines;
    };
    bool ensureOpen(quint64 epoch);
    void closeHandle();
    void endTail();
    void writePending();
    // Writes the ranges one after the other: the lines that reached the
    // file; after a failure (said) nothing more, *failed set.
    qint64 writeRanges(const std::vector<Range> &ranges, quint64 epoch, bool *failed);
    void writeSpooled(Part &part);
    void release(Part &part);
    void release(Job &job);
    void tellFailure(quint64 epoch, int error);

    const int m_channel;
    const QByteArray m_path;
    const QByteArray m_statusPath;
    BufferPool &m_pool;
    std::atomic<qint64> m_written { 0 };
    // Jobs queued and not yet done with, those gathered for a write included.
    std::atomic<qint64> m_queued { 0 };
    std::atomic<bool> m_ending { false };
    // The file is open on a regular file, whose writes never wait for a
    // reader: a small job may be written by whoever queues it.
    std::atomic<bool> m_regularOpen { false };
    // When a job was last written so; the queuers' own (the rules').
    std::chrono::steady_clock::time_point m_hereAt {};

    // The file's thread's own.
    NativeFile::Handle m_handle = NativeFile::InvalidHandle;
    NativeFile::Identity m_identity;
    bool m_tailChecked = false; // the end is looked at once, at the run's first open
    bool m_checked = false; // the name was checked for the write being gathered
    quint64 m_toldEpoch = 0;
    // Lines gathered for one write.
    std::vector<Part> m_pending;
    qint64 m_pendingJobs = 0; // the lines jobs of what is gathered
    qsizetype m_pendingBytes = 0;
    int m_pendingPieces = 0;
    std::vector<Range> m_ranges;
    std::vector<NativeFile::Piece> m_pieces;

    Queue m_queue { *this }; // last: its thread ends before the rest goes
};
