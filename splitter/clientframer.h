#pragma once

#include "linespool.h"
#include "resultchannel.h"
#include "runsettings.h"
#include "runtexts.h"

#include <QByteArray>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

// A growable byte buffer that result files and framers hand to each other.
struct LineBuffer
{
    std::unique_ptr<char[]> data;
    qsizetype size = 0;
    qsizetype capacity = 0;

    void reserve(qsizetype needed);
    void append(const char *bytes, qsizetype length)
    {
        if (size + length > capacity)
            reserve(size + length);
        std::memcpy(data.get() + size, bytes, size_t(length));
        size += length;
    }
};

// What framing one read of one client gave: for each result file the lines
// of the read that go to it, in their order, and what the rules that span
// clients need to know of them, so that they can be applied once per read
// and file (TraceSplitter::apply) while other clients' reads are framed.
struct FramedRead
{
    // Set where the answer is whatever came before this read.
    static constexpr int Before = -2;

    struct Spooled
    {
        qsizetype at = 0; // goes after this many bytes of the batch
        qint64 linesBefore = 0; // the lines in those bytes
        std::unique_ptr<LineSpool> spool;
    };
    struct Batch
    {
        LineBuffer bytes; // whole lines
        qint64 lines = 0;
        std::vector<Spooled> spooled; // in their order, among the bytes
        bool any = false;
        // The first of these lines is the lone "tdp end".
        bool tdpEndFirst = false;
        // Some line or block end came before the first of these lines in
        // this read: the file is opened afresh for it.
        bool reopen = false;
        void clear()
        {
            bytes.size = 0;
            lines = 0;
            spooled.clear();
            any = tdpEndFirst = reopen = false;
        }
    };

    Batch batch[ChannelCount];
    int order[ChannelCount] = {}; // the files, in the order of their first line
    int files = 0;
    // Row activity, counted as if no line had come before the read; the
    // first line's channel (when nothing came before it in the read), whose
    // count is one less when the last line before the read was of it.
    int activity[ChannelCount] = {};
    int firstChannel = NoChannel;
    int rows[RowCount] = {}; // the rows of the read's lines, in the order of their first line
    int rowCount = 0;
    int lastChannel = Before; // the last line's channel after the read (NoChannel after a block end)
    int lastDestination = NoChannel; // the file of the read's last line
    bool anyLine = false;
    // Lines for each file that ended in this read but had been dropped on
    // the way (their spool failed): lost, as a line its file did not take.
    qint64 dropped[ChannelCount] = {};
    // A line of the channel was taken as it came, so its next lines can be
    // taken without the per-line checks.
    bool routed[ChannelCount] = {};

    void clear();
};

// One client's framing: its block state and its unfinished line, in memory
// while it is short and in a private spool past the hold limit. Framing a
// read looks at nothing but this client's state and the run's settings, so
// reads of different clients frame at once.
class ClientFramer
{
public:
    ClientFramer(const RunSettings &settings, qsizetype lineHoldLimit);

    // Frames one read into out (cleared first). A line cut by the end of
    // the read stays here, kept as keepUnfinished says.
    void frame(const char *p, const char *end, FramedRead &out);
    // The connection ended: an unfinished spooled line is dropped with one
    // message. Bytes that stood outside any block, or a line the connection
    // left without its line feed, are said in one notice: both go unwritten
    // by the rules, and a newcomer typing at nc would never learn why.
    void end();

    bool isSpooling() const { return m_spooling.load(std::memory_order_relaxed); }

private:
    int destination(const char *line, qsizetype length) const;
    void line(const char *line, qsizetype length, FramedRead &out);
    Q_ALWAYS_INLINE FramedRead::Batch &first(int destination, bool tdpEnd, FramedRead &out);
    Q_ALWAYS_INLINE void effects(int channel, FramedRead &out);
    const char *run(const char *p, const char *end, FramedRead &out);
    void keepUnfinished();
    void finishSpooled(const char *last, qsizetype length, FramedRead &out);
    void dropSpooled(RunTexts::LongLineText why, int error);

    RunSettings m_settings;
    qsizetype m_lineHoldLimit;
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
    qint64 m_outsideBytes = 0;

    // During one frame: a line or block end came already; the channel the
    // last line was of (NoChannel after a block end).
    bool m_somethingBefore = false;
    int m_last = NoChannel;
};
