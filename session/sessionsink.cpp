#include "sessionsink.h"

#include "backlog.h"
#include "clientfeed.h"

namespace {
class FeedSink : public ClientSink
{
public:
    FeedSink(quint64 client, TraceSplitter &splitter, Sequencer &sequencer, ReadPool &reads,
             std::atomic<qint64> &bytes)
        : m_feed(client, splitter, sequencer, reads), m_bytes(bytes)
    {
    }
    void received(const char *data, qsizetype size) override
    {
        m_bytes.fetch_add(size, std::memory_order_relaxed);
        m_feed.received(data, size);
    }
    void ended(std::function<void()> applied) override { m_feed.ended(std::move(applied)); }

private:
    ClientFeed m_feed;
    std::atomic<qint64> &m_bytes;
};
}

SessionSink::SessionSink(TraceSplitter &splitter, Sequencer &sequencer, ReadPool &reads, Backlog &backlog)
    : m_splitter(splitter), m_sequencer(sequencer), m_reads(reads), m_backlog(backlog)
{
}

std::unique_ptr<ClientSink> SessionSink::connect(quint64 client)
{
    return std::make_unique<FeedSink>(client, m_splitter, m_sequencer, m_reads, m_bytes);
}

bool SessionSink::mayRead(std::function<void()> resume)
{
    return m_backlog.admit(std::move(resume));
}

bool SessionSink::mayReadFew(qint64 bytes)
{
    // Such a read goes ahead of larger ones in the sequencer too.
    return m_backlog.admitFew(bytes);
}
