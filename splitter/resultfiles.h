#pragma once

#include "clientframer.h"
#include "filewriter.h"
#include "resultchannel.h"
#include "resultfile.h"

#include <QByteArray>

#include <memory>

class Backlog;
struct RunSettings;

// The six result files, each with its writer thread: opening, writing,
// removing, flushing and closing them, and counting the lines each file took
// and the lines routed to it that it did not take. A file that cannot be
// opened or written says why on standard error, once per connection. Used by
// one thread at a time (the rules'); what the writers do comes back when
// their jobs are collected (flush, waitForWrites).
class ResultFiles
{
public:
    explicit ResultFiles(const RunSettings &settings);
    // Closes every file: what is queued is written first.
    ~ResultFiles();
    ResultFiles(const ResultFiles &) = delete;
    ResultFiles &operator=(const ResultFiles &) = delete;

    // The lines handed to the writers count in backlog until written. Set
    // before the first line.
    void setBacklog(Backlog *backlog);

    const QByteArray &path(int channel) const { return m_files[channel].path(); }

    // A read begins: a file's (re)open is checked once in it.
    void beginRead() { ++m_generation; }
    // Opens (or confirms) the channel's file for this read; false, said
    // once per connection, when it cannot be opened.
    bool open(int channel);
    // Lines routed to the channel's file, whether it takes them or not.
    void route(int channel, qint64 lines) { m_linesRouted[channel] += lines; }
    // Queues a file's lines of one read, the spooled ones copied in where
    // they came; dropFirst leaves out the lone "tdp end" line it begins with.
    void write(int channel, FramedRead::Batch &batch, bool dropFirst);
    // Writes what is queued for the channel's file, closes it and removes
    // it as stale output of an earlier run.
    void remove(int channel);
    // Every file's queued lines are written, or handed to its writer.
    void flushAll();
    // Every file is written and closed.
    void closeAll();
    // Waits until every line handed to the writers is in its file.
    void waitForWrites();
    // A connection came: a file's failure is said again.
    void newConnection();

    // The lines the channel's file took, as far as collected.
    qint64 written(int channel) const { return m_written[channel]; }
    // The lines routed to the channel's file that it did not take, as far
    // as collected.
    qint64 lost(int channel) const { return m_linesRouted[channel] - m_written[channel]; }

private:
    void collect(int channel, qint64 lines);

    // Before the files, so they outlive them.
    std::unique_ptr<FileWriter> m_writers[ChannelCount];
    ResultFile m_files[ChannelCount];
    quint64 m_generation = 1;
    qint64 m_written[ChannelCount] = {};
    // Every line routed to each file, taken or not.
    qint64 m_linesRouted[ChannelCount] = {};
    bool m_failureTold[ChannelCount] = {};
};
