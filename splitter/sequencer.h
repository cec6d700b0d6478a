#pragma once

#include "backlog.h"
#include "read.h"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <QtGlobal>

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

class TraceSplitter;

// The one place where the rules that span clients are applied: the file kept
// open, stale removal, the first rejected line, which clients have lines in
// which file, the counts and the status record, all in the splitter. Its
// entries (a client's connect, one framed read, a client's close) are
// applied on one strand, each whole and one at a time.
//
// Order: an entry given after another (by the same thread, or after hearing
// that the other was given) is applied after it, with one exception: a
// small read (a lone line, a trickle) of a client with nothing else waiting
// goes ahead of what other clients gave before it, so that a lone line is
// not held behind megabytes of other clients' lines. Each client's own
// entries keep their order; a newcomer's reads wait behind its connect, and
// its connect behind every close given before it, so a client that ended
// before another was let in is still applied as ended before the other's
// first line. Every order applied is one a single thread reading every
// socket could have produced. Nobody waits for an entry to be applied.
class Sequencer
{
public:
    enum class Entry { Connect, Lines, Close };
    // Told of every entry as it is applied, on the strand: for Lines, which
    // of the client's reads it is.
    using Observer = std::function<void(Entry entry, quint64 client, quint64 read)>;

    // Reads up to this size may go ahead of larger ones.
    static constexpr qint64 SmallRead = Backlog::FewBytes;

    Sequencer(TraceSplitter &splitter, asio::io_context &io);
    Sequencer(const Sequencer &) = delete;
    Sequencer &operator=(const Sequencer &) = delete;

    void connect(quint64 client);
    // A read that changes nothing shared is dropped at once.
    void apply(Read read);
    // applied runs on the sequencer's strand once the close is applied (the
    // record written).
    void close(quint64 client, std::function<void()> applied = {});
    // Waits until every entry given before is applied. Not from a thread of
    // the loop the sequencer runs on.
    void waitIdle();
    // Before the first entry is given.
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    enum class Kind { Connect, Lines, Close, Mark };
    struct Item
    {
        Kind kind = Kind::Lines;
        quint64 client = 0;
        quint64 order = 0; // when it was given, counted from 1
        Read read;
        std::function<void()> done;
    };

    void give(Item item);
    bool takeNext(Item &item);
    void run();
    void applyItem(Item &item);

    TraceSplitter &m_splitter;
    asio::strand<asio::io_context::executor_type> m_strand;
    Observer m_observer;

    std::mutex m_mutex;
    // Small reads of clients with nothing in m_waiting, in the order given.
    std::deque<Item> m_ahead;
    // Everything else, in the order given.
    std::deque<Item> m_waiting;
    // Per client, how many of its entries are in m_waiting.
    std::unordered_map<quint64, int> m_waitingOf;
    quint64 m_given = 0;
    // Small reads taken ahead in a row: after a run of them one waiting
    // entry goes, so a crowd of trickles never holds a large read for ever.
    int m_aheadRun = 0;
    bool m_running = false; // a run is posted or going on the strand
};
