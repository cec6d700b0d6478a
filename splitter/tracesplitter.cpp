#include "tracesplitter.h"

#include "clientfeed.h"
#include "clientframer.h"
#include "framedread.h"


namespace {
// Idle framed reads kept for their next use: enough for a few busy clients.
constexpr size_t KeptReads = 16;
// Small, so that thousands of clients each inside a line stay within a few
// dozen MiB; a line longer than this whole in one read is written from the
// read, and only lines cut by the end of a read are spooled.
constexpr qsizetype DefaultLineHoldLimit = 8 * 1024;
// The buffers the pool keeps, in use and idle: what the bound lets the
// readers hold and a little more, for the chunks the bound passes by.
constexpr qsizetype KeptIdleBeyondBound = 2 * 1024 * 1024;
}

TraceSplitter::TraceSplitter(const RunSettings &settings, IoPool *pool, Listener *listener, qint64 flowTotal)
    : m_settings(settings), m_pool(pool), m_listener(listener), m_bound(flowTotal),
      m_buffers(m_bound.total() + KeptIdleBeyondBound), m_lineHoldLimit(DefaultLineHoldLimit),
      m_files(m_settings, m_buffers), m_rules(m_settings, m_files, *this),
      m_rulesGuard(asio::make_work_guard(m_rulesLoop)), m_strand(asio::make_strand(m_rulesLoop))
{
}

TraceSplitter::~TraceSplitter()
{
    // What was given is applied, and the files write it all as they go.
    ending();
    settle();
}

std::unique_ptr<ClientFeed> TraceSplitter::connect(quint64 client)
{
    return std::make_unique<ClientFeed>(*this, client);
}

void TraceSplitter::tick()
{
    inRules([this] {
        const Rules::Tick tick = m_rules.tick();
        if (m_listener)
            m_listener->ticked(tick);
    });
}

void TraceSplitter::settle()
{
    std::promise<void> applied;
    std::future<void> done = applied.get_future();
    inRules([&applied] { applied.set_value(); });
    waitHelping(done);
    m_files.settle();
}

void TraceSplitter::waitHelping(std::future<void> &done)
{
    // The strand may be busy on a loop's thread, or its next run posted
    // for whoever polls: this thread helps out until its entry is done.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        m_rulesLoop.poll();
}

void TraceSplitter::ending()
{
    m_files.ending();
}

void TraceSplitter::setLineHoldLimit(qsizetype bytes)
{
    m_lineHoldLimit.store(qMax<qsizetype>(bytes, 16), std::memory_order_relaxed);
}

std::unique_ptr<FramedRead> TraceSplitter::takeRead(Flow *flow)
{
    std::unique_ptr<FramedRead> read;
    {
        const std::lock_guard<std::mutex> lock(m_readsMutex);
        if (!m_idleReads.empty()) {
            read = std::move(m_idleReads.back());
            m_idleReads.pop_back();
        }
    }
    if (!read)
        read = std::make_unique<FramedRead>(m_buffers);
    read->flow = flow;
    return read;
}

void TraceSplitter::recycle(std::unique_ptr<FramedRead> read)
{
    if (!read)
        return;
    read->clear();
    read->flow = nullptr;
    const std::lock_guard<std::mutex> lock(m_readsMutex);
    if (m_idleReads.size() < KeptReads)
        m_idleReads.push_back(std::move(read));
}

void TraceSplitter::tell(Rules::Told told, int channel, quint64 connects)
{
    if (m_listener)
        m_listener->told(told, channel, connects);
}
