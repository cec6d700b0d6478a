#include "sequencer.h"

#include "tracesplitter.h"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <future>

namespace {
// Small reads taken ahead of a waiting entry before it gets its turn.
constexpr int AheadRun = 64;
}

Sequencer::Sequencer(TraceSplitter &splitter, asio::io_context &io)
    : m_splitter(splitter), m_strand(asio::make_strand(io))
{
}

void Sequencer::connect(quint64 client)
{
    Item item;
    item.kind = Kind::Connect;
    item.client = client;
    give(std::move(item));
}

void Sequencer::apply(Read read)
{
    if (read.isEmpty())
        return;
    Item item;
    item.kind = Kind::Lines;
    item.client = read.client();
    item.read = std::move(read);
    give(std::move(item));
}

void Sequencer::close(quint64 client, std::function<void()> applied)
{
    Item item;
    item.kind = Kind::Close;
    item.client = client;
    item.done = std::move(applied);
    give(std::move(item));
}

void Sequencer::waitIdle()
{
    std::promise<void> idle;
    std::future<void> done = idle.get_future();
    Item item;
    item.kind = Kind::Mark;
    item.done = [&idle] { idle.set_value(); };
    give(std::move(item));
    done.wait();
}

void Sequencer::give(Item item)
{
    bool start = false;
    bool small = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        item.order = ++m_given;
        small = item.kind == Kind::Lines && item.read.bytes() <= SmallRead;
        const auto waiting = m_waitingOf.find(item.client);
        if (small && waiting == m_waitingOf.end()) {
            m_ahead.push_back(std::move(item));
        } else {
            if (item.kind != Kind::Mark)
                ++m_waitingOf[item.client];
            m_waiting.push_back(std::move(item));
        }
        start = !m_running;
        m_running = true;
    }
    if (!start)
        return;
    // A small read is applied at once by the thread that framed it when
    // the strand is free, without waking another; anything larger goes to
    // whichever thread is free, so that the next read is framed meanwhile.
    if (small)
        asio::dispatch(m_strand, [this] { run(); });
    else
        asio::post(m_strand, [this] { run(); });
}

// The next entry to apply, false when there is none (and the run ends).
bool Sequencer::takeNext(Item &item)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    bool ahead = !m_ahead.empty();
    if (ahead && !m_waiting.empty()) {
        const Item &first = m_waiting.front();
        // A mark waits for what was given before it, and only for that;
        // after a long run of small reads, so does any waiting entry, so it
        // is passed only by what came before it (its own client's among
        // them), not for ever.
        if (first.kind == Kind::Mark || m_aheadRun >= AheadRun)
            ahead = m_ahead.front().order < first.order;
    }
    if (ahead) {
        item = std::move(m_ahead.front());
        m_ahead.pop_front();
        ++m_aheadRun;
        return true;
    }
    m_aheadRun = 0;
    if (m_waiting.empty()) {
        m_running = false;
        return false;
    }
    item = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (item.kind != Kind::Mark) {
        const auto waiting = m_waitingOf.find(item.client);
        if (--waiting->second == 0)
            m_waitingOf.erase(waiting);
    }
    return true;
}

void Sequencer::run()
{
    Item item;
    while (takeNext(item)) {
        applyItem(item);
        item = Item();
    }
}

void Sequencer::applyItem(Item &item)
{
    switch (item.kind) {
    case Kind::Connect:
        m_splitter.applyConnect(item.client);
        if (m_observer)
            m_observer(Entry::Connect, item.client, 0);
        break;
    case Kind::Lines:
        m_splitter.applyFramed(item.client, item.read.framed());
        if (m_observer)
            m_observer(Entry::Lines, item.client, item.read.index());
        // The buffers go back and the bytes leave the backlog here.
        item.read = Read();
        break;
    case Kind::Close:
        m_splitter.endConnect(item.client);
        if (m_observer)
            m_observer(Entry::Close, item.client, 0);
        if (item.done)
            item.done();
        break;
    case Kind::Mark:
        item.done();
        break;
    }
}
