#pragma once

#include "resultchannel.h"
#include "resultfile.h"
#include "statusfile.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>

class BufferPool;
struct LineBatch;
struct RunSettings;

// The six result files and the status file, as the rules drive them: what
// is to happen to each file is queued to it in the rules' order and done on
// its own thread; the rules never wait for a file. Counts the lines routed
// to each file, so what a file did not take (it could not be opened or
// written, a long line's spool failed) is known.
class ResultFiles
{
public:
    ResultFiles(const RunSettings &settings, BufferPool &pool);
    // Every file closes after what is queued to it.
    ~ResultFiles();
    ResultFiles(const ResultFiles &) = delete;
    ResultFiles &operator=(const ResultFiles &) = delete;

    const QByteArray &path(int channel) const { return m_files[channel]->path(); }

    // The rules' side, one thread at a time.
    // Lines routed to the channel's file, whether it takes them or not.
    void route(int channel, qint64 lines) { m_routed[channel].fetch_add(lines, std::memory_order_release); }
    // Adds a file's lines of one read to what goes to the file at the next
    // flush; dropFirst leaves out the lone "tdp end" line they begin with;
    // reopen: the file is opened afresh (or confirmed by its name) first.
    void write(int channel, LineBatch &batch, bool dropFirst, bool reopen);
    // What write added goes to each file, as one job per file.
    void flush();
    // Removes the file as stale output of an earlier run, after what is
    // queued to it.
    void remove(int channel);
    // Every file closes, after what is queued to it.
    void closeAll();
    // A connection came: a file's failure is said again.
    void newConnection() { ++m_epoch; }
    // done runs, on any thread, once every line queued so far is in its file
    // (or lost), with what each file took by then.
    void mark(std::function<void(WriteMark &)> done);
    StatusFile &status() { return *m_status; }
    const StatusFile &status() const { return *m_status; }

    // Any thread.
    // The lines the channel's file took, as far as written.
    qint64 written(int channel) const { return m_files[channel]->written(); }
    // The lines routed to the channel's file that it did not take, once
    // everything routed is written (settle).
    qint64 lost(int channel) const
    {
        return m_routed[channel].load(std::memory_order_acquire) - m_files[channel]->written();
    }
    // Waits until everything queued to the files so far is done.
    void settle();
    // The run is ending: a full FIFO is waited for only while it takes
    // something now and then.
    void ending();

private:
    std::unique_ptr<ResultFile> m_files[ChannelCount];
    std::unique_ptr<StatusFile> m_status;
    std::atomic<qint64> m_routed[ChannelCount] = {};
    bool m_queuedSinceClose[ChannelCount] = {};
    // The lines of each file since the last flush.
    ResultFile::Job m_lines[ChannelCount];
    quint64 m_epoch = 1;
};
