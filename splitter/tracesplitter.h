#pragma once

#include "bufferpool.h"
#include "flowbound.h"
#include "resultchannel.h"
#include "resultfiles.h"
#include "rules.h"
#include "runsettings.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class ClientFeed;
class IoPool;
struct FramedRead;

// Frames the trace stream, routes every completed line into its result file,
// counts, follows the connections and writes the status record; no widget,
// no socket. Each client comes in through a feed of its own (ClientFeed),
// where its reads are framed, so clients sending at once never mix their
// lines; what spans clients (Rules) is applied on one strand, first in first
// out, by whichever thread gives it an entry while the strand is free; the
// result files (ResultFiles) are written on threads of their own, and the
// rules never wait for them. What the window is to show goes to the
// listener, from whichever thread applied it.
//
// The order kept: a client's own entries in the order it gives them; an
// entry given after another was given (by whatever thread) after it. So a
// client whose end was given before another connected is applied as ended
// before the other's first line.
//
// Nothing of a line reaches a result file before the line is complete, and
// no client waits for another. Memory stays flat whatever a client sends:
// its reads hold at most its share of the bound (FlowBound), and an
// unfinished line is kept in memory only up to lineHoldLimit() bytes; past
// that it moves to a private spool of its client's (LineSpool) until its
// line feed arrives, then goes into its file in one step, or is dropped
// with one message when its connection ends first.
class TraceSplitter : private Rules::Teller
{
public:
    class Listener
    {
    public:
        // From any thread; channel: the row, for RowActive. connects: the
        // connections applied when it was decided (Rules::Teller).
        virtual void told(Rules::Told told, int channel, quint64 connects) = 0;
        virtual void ticked(const Rules::Tick &tick) = 0;

    protected:
        ~Listener() = default;
    };

    // pool: the loops that frame the pieces of large reads; without one,
    // the pieces are framed where the read is given. flowTotal: the bound
    // on the bytes on their way to the files.
    TraceSplitter(const RunSettings &settings, IoPool *pool, Listener *listener = nullptr,
                  qint64 flowTotal = FlowLimits::Total);
    // Every feed is gone: what was given is applied and written.
    ~TraceSplitter();
    TraceSplitter(const TraceSplitter &) = delete;
    TraceSplitter &operator=(const TraceSplitter &) = delete;

    const RunSettings &settings() const { return m_settings; }

    // A client connects: its feed, its connect given.
    std::unique_ptr<ClientFeed> connect(quint64 client);
    // The tick: the bars and the one-shot countdown, told to the listener.
    void tick();
    // Waits until every entry given so far is applied and every line it
    // queued is in its file, every record written. Not from a loop thread.
    void settle();
    // The run is ending: a full FIFO is waited for only while it takes
    // something now and then; the lines of one that takes nothing for a
    // while are lost.
    void ending();
    // The run's end has begun: what the connections still hold is taken in
    // as fast as the loops can frame it.
    void closing() { m_closing.store(true, std::memory_order_relaxed); }
    bool isClosing() const { return m_closing.load(std::memory_order_relaxed); }

    // Any thread; published as the rules apply and the files write.
    qint64 written(int channel) const { return m_files.written(channel); }
    // Lines routed to the channel's file that it did not take (it could
    // not be opened or written, or a long line's spool failed), once
    // settled.
    qint64 lost(int channel) const { return m_files.lost(channel); }
    qint64 lostStatusRecords() const { return m_files.status().lost(); }
    int connectedClients() const { return m_rules.connected(); }
    bool noLineRejected() const { return m_rules.noLineRejected(); }
    int exitCountdown() const { return m_rules.exitCountdown(); }
    qint64 bytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    const FlowBound &bound() const { return m_bound; }

    // What the rules apply, told as they apply it, on their strand: a
    // client's connect, a framed read or piece of one (with where it ends in
    // the client's stream), its close. Set before the first client comes.
    enum class Applied { Connect, Lines, Close };
    using Observer = std::function<void(Applied what, quint64 client, quint64 streamEnd)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Runs f with the rules on their strand and waits for it: what a test
    // asks of the rules' own state. Not from a loop thread.
    template <typename F>
    void inspect(F &&f)
    {
        std::promise<void> done;
        std::future<void> answered = done.get_future();
        inRules([&] {
            f(static_cast<const Rules &>(m_rules));
            done.set_value();
        });
        waitHelping(answered);
    }

    qsizetype lineHoldLimit() const { return m_lineHoldLimit.load(std::memory_order_relaxed); }
    // For the clients that connect from now on.
    void setLineHoldLimit(qsizetype bytes);
    // The least bytes a piece of a read is given to be framed on its own;
    // smaller reads are framed where they are read, whole.
    static constexpr qsizetype DefaultLeastPiece = 128 * 1024;
    qsizetype leastPiece() const { return m_leastPiece.load(std::memory_order_relaxed); }
    void setLeastPiece(qsizetype bytes) { m_leastPiece.store(qMax<qsizetype>(bytes, 1), std::memory_order_relaxed); }

private:
    friend class ClientFeed;
    // Runs f on the rules' strand: here and now when the strand is free,
    // else on the thread that has it, after what was given before.
    template <typename F>
    void inRules(F &&f)
    {
        asio::post(m_strand, std::forward<F>(f));
        m_rulesLoop.poll();
    }
    // Waits for what was given to the strand, running what is ready meanwhile.
    void waitHelping(std::future<void> &done);
    std::unique_ptr<FramedRead> takeRead(Flow *flow);
    void recycle(std::unique_ptr<FramedRead> read);
    void tell(Rules::Told told, int channel, quint64 connects) override;

    // Their order is the order they go in reverse: the feeds' leftovers
    // first, the buffers and the bound last.
    RunSettings m_settings;
    IoPool *const m_pool;
    Listener *const m_listener;
    Observer m_observer;
    FlowBound m_bound;
    BufferPool m_buffers;
    std::atomic<qsizetype> m_lineHoldLimit;
    std::atomic<qsizetype> m_leastPiece { DefaultLeastPiece };
    std::atomic<qint64> m_bytesReceived { 0 };
    std::atomic<bool> m_closing { false };

    // Held alone.
    std::mutex m_readsMutex;
    std::vector<std::unique_ptr<FramedRead>> m_idleReads;

    ResultFiles m_files;
    Rules m_rules;

    // The rules' strand runs on a loop of its own that no thread runs for
    // good: whoever gives an entry runs what is ready (inRules).
    asio::io_context m_rulesLoop;
    asio::executor_work_guard<asio::io_context::executor_type> m_rulesGuard;
    asio::strand<asio::io_context::executor_type> m_strand;
};
