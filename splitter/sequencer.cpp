#include "sequencer.h"

#include "tracesplitter.h"

#include <asio/post.hpp>

#include <future>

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
    asio::post(m_strand, [this, read = std::move(read)]() mutable {
        m_splitter.applyFramed(read.client(), read.framed());
        if (m_observer)
            m_observer(Entry::Lines, read.client(), read.index());
        // The buffers go back and the bytes leave the backlog here.
        read = Read();
    });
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
