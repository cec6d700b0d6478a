/*
 * Draws a ticket for each read, frames the read at once or on the pool, and hands the result in
 * under that ticket with a callback that applies it and then calls taken. One mutex covers the
 * giving, so tickets follow the order in which reads are given. Connecting and closing hold the
 * same mutex and drain the pool first, so no read is in flight when they change the splitter's
 * clients.
 */
#include "framingpipeline.h"

#include "framingpool.h"
#include "readorder.h"
#include "tracesplitter.h"

namespace {
// A read this small is framed where it was given when nothing else waits.
constexpr qsizetype InlineRead = 16 * 1024;
}

FramingPipeline::FramingPipeline(TraceSplitter *splitter, int threads)
    : m_splitter(splitter), m_order(std::make_unique<ReadOrder>()), m_pool(std::make_unique<FramingPool>(threads))
{
}

FramingPipeline::~FramingPipeline()
{
    // Ending the pool runs the reads still queued, and their work uses m_order and the splitter,
    // so both must still exist here.
    m_pool.reset();
}

void FramingPipeline::connectClient(quint64 client)
{
    const std::lock_guard<std::mutex> lock(m_giving);
    m_pool->waitIdle();
    m_splitter->newConnect(client);
}

void FramingPipeline::closeClient(quint64 client)
{
    const std::lock_guard<std::mutex> lock(m_giving);
    m_pool->waitIdle();
    m_splitter->endConnect(client);
}

void FramingPipeline::waitIdle()
{
    const std::lock_guard<std::mutex> lock(m_giving);
    m_pool->waitIdle();
}

void FramingPipeline::read(quint64 client, const QByteArray &bytes, std::function<void()> taken)
{
    const std::lock_guard<std::mutex> lock(m_giving);
    const quint64 ticket = m_order->ticket();
    // With nothing in the pool, every read given before is applied.
    if (bytes.size() <= InlineRead && m_pool->isIdle()) {
        std::unique_ptr<FramedRead> read = m_splitter->frameRead(client, bytes.constData(), int(bytes.size()));
        m_order->done(ticket, [this, client, &read, &taken] {
            m_splitter->applyRead(client, std::move(read));
            if (taken)
                taken();
        });
        return;
    }
    m_pool->post(client, [this, client, bytes, ticket, taken = std::move(taken)] {
        // The shared holder keeps the callback below copyable, which a captured unique_ptr would
        // not.
        auto read = std::make_shared<std::unique_ptr<FramedRead>>(
            m_splitter->frameRead(client, bytes.constData(), int(bytes.size())));
        m_order->done(ticket, [this, client, read, taken] {
            m_splitter->applyRead(client, std::move(*read));
            if (taken)
                taken();
        });
    });
}
