#include "resultfiles.h"

#include "diagnostics.h"
#include "nativefile.h"
#include "runsettings.h"
#include "runtexts.h"

namespace {
// The bytes of the lone "tdp end" line.
constexpr qsizetype TdpEndLength = 8;
}

ResultFiles::ResultFiles(const RunSettings &settings)
{
    for (int c = 0; c < ChannelCount; ++c) {
        m_writers[c] = std::make_unique<FileWriter>();
        m_files[c].setPath(settings.resultFileName[c]);
        m_files[c].setWriter(m_writers[c].get());
    }
}

ResultFiles::~ResultFiles()
{
    closeAll();
}

void ResultFiles::setBacklog(Backlog *backlog)
{
    for (auto &writer : m_writers)
        writer->setBacklog(backlog);
}

bool ResultFiles::open(int channel)
{
    if (!m_files[channel].open(m_generation)) {
        collect(channel, 0); // says why, once per connection
        return false;
    }
    return true;
}

void ResultFiles::write(int channel, FramedRead::Batch &batch, bool dropFirst)
{
    ResultFile &file = m_files[channel];
    qsizetype at = dropFirst ? TdpEndLength : 0;
    qint64 linesAt = dropFirst ? 1 : 0;
    for (FramedRead::Spooled &s : batch.spooled) {
        file.adopt(batch.bytes, at, s.at, s.linesBefore - linesAt);
        collect(channel, file.appendSpooled(*s.spool));
        at = s.at;
        linesAt = s.linesBefore;
    }
    file.adopt(batch.bytes, at, batch.bytes.size, batch.lines - qint64(batch.spooled.size()) - linesAt);
}

void ResultFiles::remove(int channel)
{
    collect(channel, m_files[channel].remove());
}

void ResultFiles::flushAll()
{
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].flush());
}

void ResultFiles::closeAll()
{
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].close());
}

void ResultFiles::waitForWrites()
{
    for (int c = 0; c < ChannelCount; ++c)
        collect(c, m_files[c].finishWrites());
}

void ResultFiles::newConnection()
{
    for (bool &told : m_failureTold)
        told = false;
}

void ResultFiles::collect(int channel, qint64 lines)
{
    m_written[channel] += lines;
    if (const int error = m_files[channel].takeError()) {
        if (!m_failureTold[channel]) {
            m_failureTold[channel] = true;
            Diagnostics::say(RunTexts::resultFileNotWritten(m_files[channel].path(), NativeFile::errorText(error)));
        }
    }
}
