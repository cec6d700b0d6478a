#pragma once

#include "framedread.h"
#include "linespool.h"
#include "resultchannel.h"
#include "runsettings.h"
#include "runtexts.h"
#include "runtexts.h"

#include <QByteArray>

#include <atomic>
#include <memory>

// One client's framing: its block state and its unfinished line, in memory
// while it is short and in a private spool past the hold limit. Framing a
// read looks at nothing but this client's state and the run's settings, so
// reads of different clients, and pieces of one client's read, frame at
// once.
//
// A piece framer frames one piece of a read that starts inside a block
// with no line unfinished and ends right after a line feed inside a block:
// it ends as it began, so it keeps nothing and never spools.
class ClientFramer
{
public:
    enum class Kind { Connection, Piece };
    // settings outlive the framer.
    ClientFramer(const RunSettings &settings, qsizetype lineHoldLimit, Kind kind = Kind::Connection);
    ClientFramer(const ClientFramer &) = delete;
    ClientFramer &operator=(const ClientFramer &) = delete;

    // Frames the bytes into out (cleared first). A line cut by the end
    // stays here, kept as keepUnfinished says.
    void frame(const char *p, const char *end, FramedRead &out);
    // The connection ended: an unfinished spooled line is dropped with one
    // message. Bytes that stood outside any block, or a line the connection
    // left without its line feed, are said in one notice: both go unwritten
    // by the rules, and a newcomer typing at nc would never learn why.
    void end();

    bool inBlock() const { return m_inBlock; }
    // Inside a block, with no line begun and nothing being dropped: where
    // a piece framer starts and ends.
    bool isClean() const
    {
        return m_inBlock && !m_spool && !m_dropping && !m_swallowing && m_currentLine.isEmpty();
    }
    bool isSpooling() const { return m_spooling.load(std::memory_order_relaxed); }
    // Bytes outside any block that pieces of this client's reads met.
    void addOutsideBytes(qint64 bytes) { m_outsideBytes.fetch_add(bytes, std::memory_order_relaxed); }

private:
    int destination(const char *line, qsizetype length) const;
    void line(const char *line, qsizetype length, FramedRead &out);
    // A dated line: prefix, then the date (filled in when applied) in quotes.
    void dated(LineBatch &batch, const char *prefix, qsizetype length, FramedRead &out);
    Q_ALWAYS_INLINE LineBatch &first(int destination, bool tdpEnd, FramedRead &out);
    Q_ALWAYS_INLINE void effects(int channel, FramedRead &out);
    const char *run(const char *p, const char *end, FramedRead &out);
    void keepUnfinished();
    void finishSpooled(const char *last, qsizetype length, FramedRead &out);
    void dropSpooled(RunTexts::LongLineText why, int error);

    const RunSettings &m_settings;
    const qsizetype m_lineHoldLimit;
    const Kind m_kind;
    int m_plainDestination[ChannelCount] = {};
    unsigned m_datedCode[ChannelCount] = {};

    bool m_inBlock = false;
    // The unfinished line's bytes not in its spool: the whole line while it
    // is short, and what came of it in this read once it is spooled.
    QByteArray m_currentLine;
    std::unique_ptr<LineSpool> m_spool;
    std::atomic<bool> m_spooling { false };
    int m_spoolChannel = NoChannel;
    int m_spoolDestination = NoChannel;
    bool m_spoolStamped = false; // a dated TPF line: the stamp goes before the line feed
    // A line that could not be kept: dropped up to its line feed.
    bool m_dropping = false;
    int m_droppingChannel = NoChannel;
    int m_droppingDestination = NoChannel;
    // A long date line: only its first two bytes matter, the rest is dropped.
    bool m_swallowing = false;
    // Bytes of the connection that stood outside any block.
    std::atomic<qint64> m_outsideBytes { 0 };

    // During one frame: a line or block end came already; the channel the
    // last line was of (NoChannel after a block end); the bytes left, which
    // size the chunks taken.
    bool m_somethingBefore = false;
    int m_last = NoChannel;
    qsizetype m_left = 0;
};
