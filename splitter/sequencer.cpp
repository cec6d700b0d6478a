#include "sequencer.h"

#include "tracesplitter.h"

#include <asio/defer.hpp>
#include <asio/post.hpp>

#include <future>

namespace {
// Reads up to this size are applied on the thread that framed them.
constexpr qint64 SmallRead = 16 * 1024;
}

Sequencer::Sequencer(TraceSplitter &splitter, asio::io_context &io)
    : m_splitter(splitter), m_strand(asio::make_strand(io))
{
}

void Sequencer::connect(quint64 client)
{
    asio::post(m_strand, [this, client] {
        m_splitter.applyConnect(client);
        if (m_observer)
            m_observer(Entry::Connect, client, 0);
    });
}

void Sequencer::apply(Read read)
{
    if (read.isEmpty())
        return;
    const bool small = read.bytes() <= SmallRead;
    auto entry = [this, read = std::move(read)]() mutable {
        m_splitter.applyFramed(read.client(), read.framed());
        if (m_observer)
            m_observer(Entry::Lines, read.client(), read.index());
        // The buffers go back and the bytes leave the backlog here.
        read = Read();
    };
    // A small read (a lone line, a trickle) is applied next by the thread
    // that framed it, once it is done with the client, without waking
    // another; a large one goes to whichever thread is free, so that the
    // next read is framed meanwhile.
    if (small)
        asio::defer(m_strand, std::move(entry));
    else
        asio::post(m_strand, std::move(entry));
}

void Sequencer::close(quint64 client, std::function<void()> applied)
{
    asio::post(m_strand, [this, client, applied = std::move(applied)] {
        m_splitter.endConnect(client);
        if (m_observer)
            m_observer(Entry::Close, client, 0);
        if (applied)
            applied();
    });
}

void Sequencer::waitIdle()
{
    std::promise<void> idle;
    std::future<void> done = idle.get_future();
    asio::post(m_strand, [&idle] { idle.set_value(); });
    done.wait();
}
