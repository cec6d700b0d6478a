#include "resultfiles.h"

#include "framedread.h"
#include "runsettings.h"

namespace {
// The bytes of the lone "tdp end" line.
constexpr qsizetype TdpEndLength = 8;
}

ResultFiles::ResultFiles(const RunSettings &settings, BufferPool &pool)
{
    const QByteArray statusPath = settings.statusWanted ? settings.statusFileName : QByteArray();
    for (int c = 0; c < ChannelCount; ++c)
        m_files[c] = std::make_unique<ResultFile>(c, settings.resultFileName[c], statusPath, pool);
    m_status = std::make_unique<StatusFile>(settings.statusFileName);
}

ResultFiles::~ResultFiles()
{
    flush();
    // The files first: a record waits for their lines.
    for (auto &file : m_files)
        file.reset();
    m_status.reset();
}

void ResultFiles::write(int channel, LineBatch &batch, bool dropFirst, bool reopen)
{
    ResultFile::Part part;
    part.bytes = batch.bytes;
    part.skip = dropFirst ? TdpEndLength : 0;
    part.lines = batch.lines - (dropFirst ? 1 : 0);
    part.spooled = std::move(batch.spooled);
    batch.spooled.clear();
    part.dates = std::move(batch.dates);
    batch.dates.clear();
    part.chunks = batch.takeChunks();
    batch.bytes = 0;
    part.reopen = reopen;
    part.epoch = m_epoch;
    m_lines[channel].parts.push_back(std::move(part));
    m_queuedSinceClose[channel] = true;
}

void ResultFiles::flush()
{
    for (int c = 0; c < ChannelCount; ++c) {
        if (m_lines[c].parts.empty())
            continue;
        ResultFile::Job job;
        job.kind = ResultFile::Job::Kind::Lines;
        job.parts.swap(m_lines[c].parts);
        m_files[c]->queue(std::move(job));
    }
}

void ResultFiles::remove(int channel)
{
    flush();
    ResultFile::Job job;
    job.kind = ResultFile::Job::Kind::Remove;
    m_files[channel]->queue(std::move(job));
    m_queuedSinceClose[channel] = false;
}

void ResultFiles::closeAll()
{
    flush();
    for (int c = 0; c < ChannelCount; ++c) {
        if (!std::exchange(m_queuedSinceClose[c], false))
            continue;
        ResultFile::Job job;
        job.kind = ResultFile::Job::Kind::Close;
        m_files[c]->queue(std::move(job));
    }
}

void ResultFiles::mark(std::function<void(WriteMark &)> done)
{
    flush();
    auto mark = std::make_shared<WriteMark>(std::move(done));
    // One part for each file, and one held here until all are asked, so
    // done runs once, after every file.
    mark->pending.store(ChannelCount + 1, std::memory_order_relaxed);
    for (auto &file : m_files)
        file->mark(mark);
    mark->reached();
}

void ResultFiles::settle()
{
    for (auto &file : m_files)
        file->settle();
    m_status->settle();
}

void ResultFiles::ending()
{
    for (auto &file : m_files)
        file->ending();
    m_status->ending();
}
