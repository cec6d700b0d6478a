#include "rules.h"

#include "framedread.h"
#include "resultfiles.h"
#include "runsettings.h"

#include <QByteArray>

#include <cstring>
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
            m_teller.tell(Told::LineRejected, 0, m_connects);
            return !tdpEnd;
        }
        return true;
    default:
        return true;
    }
}

// The rules keep one result file open: it stays open while lines go to it
// and is (re)opened when a line goes elsewhere or after a block ended. True
// when the file is to be opened afresh for this read's lines.
bool Rules::reopenFor(int d, bool reopen) const
{
    return reopen || !m_fileOpen || m_lastLineChannel == NoChannel || d != m_openFileChannel;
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
    bool tried[ChannelCount] = {};
    for (int c = 0; c < ChannelCount; ++c) {
        if (read.dropped[c])
            m_files.route(c, read.dropped[c]); // never reach their file
    }
    for (int k = 0; k < read.files; ++k) {
        const int d = read.order[k];
        LineBatch &batch = read.batch[d];
        const bool dropFirst = !beginLine(d, batch.tdpEndFirst);
        if (dropFirst && batch.lines == 1)
            continue; // the line was the lone "tdp end": nothing is written
        tried[d] = true;
        m_files.route(d, batch.lines - (dropFirst ? 1 : 0));
        m_files.write(d, batch, dropFirst, reopenFor(d, batch.reopen));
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
            m_teller.tell(Told::RowActive, c, m_connects);
        }
    }
    if (read.anyLine)
        m_noLineSinceTick = false;
    if (read.lastChannel != FramedRead::Before)
        m_lastLineChannel = read.lastChannel;
    if (read.lastDestination != NoChannel && tried[read.lastDestination]) {
        m_fileOpen = true;
        m_openFileChannel = read.lastDestination;
    }
    publish();
}

void Rules::flush()
{
    m_files.flush();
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

void Rules::connect(quint64)
{
    ++m_connected;
    ++m_connects;
    m_teller.tell(Told::ConnectedLook, 0, m_connects);
    m_noLineRejected = true;
    m_removeRioPending = true;
    m_removeTdfPending = true;
    m_files.newConnection();
    publish();
}

void Rules::close(quint64 client, std::function<void()> applied)
{
    for (int c = 0; c < ChannelCount; ++c) {
        m_writers[c].remove(client);
        if (m_lastWriter[c] == client)
            m_lastWriter[c] = NoWriter;
    }
    m_lastLineChannel = NoChannel;
    m_files.closeAll();
    m_fileOpen = false;
    if (m_settings.oneShot)
        m_exitCountdown = CountdownTicks;
    // While another client is connected the window stays connected; the
    // last one's end shows once its lines are in their files.
    const bool last = --m_connected == 0;
    // Published before the mark: a mark reached at once tells the window
    // the receiver is ready, which then asks how many are connected.
    publish();
    const bool rest = last && !m_settings.oneShot;
    if (rest) {
        for (bool &active : m_rowActive)
            active = false;
    }
    auto done = [&teller = m_teller, last, rest, connects = m_connects, applied = std::move(applied)] {
        if (last)
            teller.tell(Told::ReadyLook, 0, connects);
        if (rest)
            teller.tell(Told::RowsReset, 0, connects);
        if (applied)
            applied();
    };
    // The record counts every line of the connection: it is written once
    // they are in their files, with what each file took by then. The
    // connection's end is taken in then too.
    if (m_settings.statusWanted) {
        m_files.mark([&settings = m_settings, &status = m_files.status(), done = std::move(done)](WriteMark &mark) mutable {
            status.append(statusRecord(settings, mark.written), std::move(done));
        });
    } else {
        m_files.mark([done = std::move(done)](WriteMark &) { done(); });
    }
}

// Counts and tags in the record's own order, which is not the channel order.
// Made on whichever thread finds the lines written: it reads only settings.
QByteArray Rules::statusRecord(const RunSettings &settings, const qint64 (&written)[ChannelCount])
{
    static const int order[ChannelCount] = { RIO, TIO, TDF, TPF, TQF, SPT };
    static const char *const tags[ChannelCount] = { "RIO", "TPF", "TQF", "TIO", "TDF", "SPT" };
    QByteArray record;
    for (int c : order)
        record += "#" + QByteArray::number(written[c]) + " blocks have been written into the " + tags[c] + " file\n";
    for (int c : order) {
        if (written[c] > 0)
            record += QByteArray(tags[c]) + ' ' + settings.resultFileName[c];
    }
    return record;
}

void Rules::publish()
{
    m_noLineRejectedSeen.store(m_noLineRejected, std::memory_order_relaxed);
    m_exitCountdownSeen.store(m_exitCountdown, std::memory_order_relaxed);
    m_connectedSeen.store(m_connected, std::memory_order_relaxed);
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
    publish();
    return tick;
}
