#include "rules.h"

#include "clientframer.h"
#include "diagnostics.h"
#include "filewriter.h"
#include "nativefile.h"
#include "resultfiles.h"
#include "runsettings.h"
#include "runtexts.h"

#include <QByteArray>

#include <utility>

namespace {
constexpr int CountdownTicks = 6;
}

Rules::Rules(const RunSettings &settings, ResultFiles &files, Teller &teller)
    : m_settings(settings), m_files(files), m_teller(teller)
{
}

// What comes before a line's first byte is written: the removal of a stale
// file, the first rejected line. False when the line is not to be written
// (tdpEnd: the line is the lone "tdp end").
bool Rules::beginLine(int d, bool tdpEnd)
{
    switch (d) {
    case RIO:
        if (m_removeRioPending) {
            removeStale(RIO);
            m_removeRioPending = false;
        }
        return true;
    case TDF:
        if (m_removeTdfPending) {
            removeStale(TDF);
            m_removeTdfPending = false;
        }
        return true;
    case SPT:
        if (m_noLineRejected) {
            removeStale(SPT);
            m_noLineRejected = false;
            m_teller.tell(Told::LineRejected, 0);
            return !tdpEnd;
        }
        return true;
    default:
        return true;
    }
}

// The rules keep one result file open: it stays open while lines go to it
// and is (re)opened when a line goes elsewhere or after a block ended. The
// file's answer holds for the rest of the read.
bool Rules::openForRead(int d, bool reopen)
{
    if (!reopen && m_fileOpen && m_lastLineChannel != NoChannel && d == m_openFileChannel)
        return true;
    return m_files.open(d);
}

void Rules::noteWriter(quint64 client, int channel)
{
    if (m_lastWriter[channel] != client) {
        m_writers[channel].insert(client);
        m_lastWriter[channel] = client;
    }
}

// In the order of each file's first line in the read, its stale removal or
// first rejected line, its opening, its lines; then the rows, and the file
// kept open.
void Rules::apply(quint64 client, FramedRead &read)
{
    m_files.beginRead();
    bool opened[ChannelCount] = {};
    bool tried[ChannelCount] = {};
    for (int c = 0; c < ChannelCount; ++c)
        m_files.route(c, read.dropped[c]); // never reach their file
    for (int k = 0; k < read.files; ++k) {
        const int d = read.order[k];
        FramedRead::Batch &batch = read.batch[d];
        const bool dropFirst = !beginLine(d, batch.tdpEndFirst);
        if (dropFirst && batch.lines == 1)
            continue; // the line was the lone "tdp end": nothing is written
        tried[d] = true;
        m_files.route(d, batch.lines - (dropFirst ? 1 : 0));
        opened[d] = openForRead(d, batch.reopen);
        if (!opened[d])
            continue;
        m_files.write(d, batch, dropFirst);
        noteWriter(client, d);
    }

    if (read.firstChannel != NoChannel && read.firstChannel == m_lastLineChannel)
        --read.activity[read.firstChannel];
    for (int c = 0; c < RowCount; ++c)
        m_activityCount[c] += read.activity[c];
    for (int k = 0; k < read.rowCount; ++k) {
        const int c = read.rows[k];
        if (!m_rowActive[c]) {
            m_rowActive[c] = true;
            m_teller.tell(Told::RowActive, c);
        }
    }
    if (read.anyLine)
        m_noLineSinceTick = false;
    if (read.lastChannel != FramedRead::Before)
        m_lastLineChannel = read.lastChannel;
    if (read.lastDestination != NoChannel && tried[read.lastDestination]) {
        m_fileOpen = opened[read.lastDestination];
        m_openFileChannel = read.lastDestination;
    }
    // Every completed line of this read is in its file, or with its file's
    // writer, before the next read.
    m_files.flushAll();
}

void Rules::removeStale(int channel)
{
    // A file still open for another client's lines is kept and appended to,
    // as where an open file cannot be removed; so is a file holding lines of
    // a client still connected. No line goes to a removed file.
    if (m_fileOpen && m_openFileChannel == channel)
        return;
    if (!m_writers[channel].isEmpty())
        return;
    m_files.remove(channel);
}

void Rules::closeAll()
{
    m_files.closeAll();
    m_fileOpen = false;
}

void Rules::connect(quint64)
{
    m_teller.tell(Told::ConnectedLook, 0);
    m_noLineRejected = true;
    m_removeRioPending = true;
    m_removeTdfPending = true;
    m_files.newConnection();
}

void Rules::close(quint64 client, bool last)
{
    for (int c = 0; c < ChannelCount; ++c) {
        m_writers[c].remove(client);
        if (m_lastWriter[c] == client)
            m_lastWriter[c] = NoWriter;
    }
    m_lastLineChannel = NoChannel;
    closeAll();
    if (m_settings.statusWanted)
        writeStatusRecord();
    if (m_settings.oneShot)
        m_exitCountdown = CountdownTicks;
    // While another client is connected the window stays connected.
    if (last) {
        m_teller.tell(Told::ReadyLook, 0);
        if (!m_settings.oneShot) {
            for (bool &active : m_rowActive)
                active = false;
            m_teller.tell(Told::RowsReset, 0);
        }
    }
}

void Rules::writeStatusRecord()
{
    // The record counts every line of the connection, so it waits for all of
    // them to be in their files.
    m_files.waitForWrites();
    // Said once for a run of records that fail, as a result file's failure is.
    const auto statusFailed = [this](int error) {
        if (!std::exchange(m_statusFailureTold, true))
            Diagnostics::say(RunTexts::statusFileNotWritten(m_settings.statusFileName, NativeFile::errorText(error)));
    };
    int error = 0;
    const NativeFile::Handle status = NativeFile::openAppend(m_settings.statusFileName, &error);
    if (status == NativeFile::InvalidHandle) {
        ++m_statusRecordsLost;
        statusFailed(error);
        return;
    }
    // Counts and tags in the record's own order, which is not the channel order.
    static const int order[ChannelCount] = { RIO, TIO, TDF, TPF, TQF, SPT };
    static const char *const tags[ChannelCount] = { "RIO", "TPF", "TQF", "TIO", "TDF", "SPT" };
    QByteArray record;
    for (int c : order)
        record += "#" + QByteArray::number(m_files.written(c)) + " blocks have been written into the " + tags[c]
            + " file\n";
    for (int c : order) {
        if (m_files.written(c) > 0)
            record += QByteArray(tags[c]) + ' ' + m_settings.resultFileName[c];
    }
    // Half a record is taken back out: the next record starts where it began.
    const qsizetype done = FileWriter::writeAll(status, record.constData(), record.size(), &error);
    if (done < record.size()) {
        FileWriter::takeBack(status, done);
        ++m_statusRecordsLost;
    }
    NativeFile::close(status);
    if (done < record.size())
        statusFailed(error);
    else
        m_statusFailureTold = false;
}

Rules::Tick Rules::tick()
{
    Tick tick;
    if (m_noLineSinceTick && !m_activitySeen)
        return tick;
    tick.working = true;
    m_noLineSinceTick = true;
    for (int c = 0; c < RowCount; ++c) {
        tick.level[c] = int(qMin<qint64>(m_activityCount[c], BarSteps));
        if (m_activityCount[c] != 0)
            m_activitySeen = true;
        m_activityCount[c] = 0;
    }
    if (m_exitCountdown > 0)
        --m_exitCountdown;
    else if (m_exitCountdown == 0)
        tick.finished = true;
    return tick;
}
