#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

class FlowBound;

// The one bound on the bytes on their way from the sockets to the result
// files: every buffer a connection's reads fill, from the read until the
// bytes are in their file. Its numbers are all here.
struct FlowLimits
{
    // Every connection's buffers together, while the shares hold.
    static constexpr qint64 Total = 16 * 1024 * 1024;
    // What one connection may hold: the bound shared out among the
    // connections that hold something, within these two.
    static constexpr qint64 MaxShare = 8 * 1024 * 1024;
    static constexpr qint64 MinShare = 64 * 1024;
    // One read: a quarter of the share, within these two. A connection that
    // holds nothing always gets a read, of FewRead when the bound is full, so
    // a lone line is never held behind others' bulk and the bound is passed
    // by little.
    static constexpr qint64 MaxRead = 1024 * 1024;
    static constexpr qint64 FewRead = 16 * 1024;
    static constexpr int ReadsPerShare = 4;
    // A connection holding more than this takes a part of the bound: one
    // holding a few lines (a trickle) leaves the streamers their shares.
    static constexpr qint64 ActiveAbove = FewRead;

    static_assert(MaxShare <= Total, "one connection's share fits the whole bound");
    static_assert(MinShare <= MaxShare, "the shares have a range");
    static_assert(MaxRead * ReadsPerShare <= MaxShare,
                  "a streaming connection reads while its earlier reads are framed and written");
    static_assert(FewRead * ReadsPerShare <= MinShare, "a share always has room for a few reads");
    static_assert(FewRead <= MaxRead, "the least read is a read");
};

// One connection's part of the bound: the bytes held for its reads. The
// connection asks before each read (nextRead); buffers are charged when
// taken for it and credited when their bytes are written or dropped, from
// any thread. A connection refused a read holds something, so a credit of
// its own comes later and resumes it: nobody waits for anybody else's
// bytes, and no wake-up is ever lost.
class Flow
{
public:
    explicit Flow(FlowBound &bound) : m_bound(bound) { }
    Flow(const Flow &) = delete;
    Flow &operator=(const Flow &) = delete;

    // From the connection's thread: the size of the next read, or 0 when
    // the connection is to wait; resume then runs (on the thread whose
    // credit freed the room) once it may read again, once.
    qint64 nextRead(std::function<void()> resume);
    void charge(qint64 bytes);
    void credit(qint64 bytes);
    qint64 held() const { return m_held.load(std::memory_order_relaxed); }

    // The flow lives while anything refers to it: its connection's feed and
    // every buffer charged to it.
    void ref() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void unref();

private:
    ~Flow() = default;
    qint64 readSize() const;

    FlowBound &m_bound;
    std::atomic<qint64> m_held { 0 };
    std::atomic<int> m_refs { 1 };
    std::atomic<bool> m_parked { false };
    // Set by the connection before it parks, run by whoever unparks it.
    std::function<void()> m_resume;
};

// A reference to a flow, for whoever keeps one.
class FlowRef
{
public:
    FlowRef() = default;
    explicit FlowRef(Flow *adopted) : m_flow(adopted) { }
    FlowRef(const FlowRef &other) : m_flow(other.m_flow)
    {
        if (m_flow)
            m_flow->ref();
    }
    FlowRef(FlowRef &&other) noexcept : m_flow(std::exchange(other.m_flow, nullptr)) { }
    FlowRef &operator=(FlowRef other) noexcept
    {
        std::swap(m_flow, other.m_flow);
        return *this;
    }
    ~FlowRef()
    {
        if (m_flow)
            m_flow->unref();
    }
    Flow *get() const { return m_flow; }
    Flow *operator->() const { return m_flow; }

private:
    Flow *m_flow = nullptr;
};

// The whole bound: what every flow holds together, and how many flows hold
// more than a few lines now, which sets each one's share.
class FlowBound
{
public:
    // total: the bound (tests hold less); the shares scale with it.
    explicit FlowBound(qint64 total = FlowLimits::Total);
    FlowBound(const FlowBound &) = delete;
    FlowBound &operator=(const FlowBound &) = delete;

    // A flow of a new connection.
    FlowRef open() { return FlowRef(new Flow(*this)); }

    qint64 total() const { return m_total; }
    qint64 held() const { return m_held.load(std::memory_order_relaxed); }
    // Flows holding more than a few lines now.
    int active() const { return m_active.load(std::memory_order_relaxed); }
    // What one flow may hold now.
    qint64 share() const;

private:
    friend class Flow;
    const qint64 m_total;
    const qint64 m_maxShare;
    const qint64 m_minShare;
    std::atomic<qint64> m_held { 0 };
    std::atomic<int> m_active { 0 };
};
