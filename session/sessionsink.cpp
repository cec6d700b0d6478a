#include "sessionsink.h"

#include "clientfeed.h"
#include "tracesplitter.h"

namespace {
class FeedSink : public ClientSink
{
public:
    explicit FeedSink(std::unique_ptr<ClientFeed> feed) : m_feed(std::move(feed)) { }
    char *space(qint64 *size, std::function<void()> resume) override { return m_feed->space(size, std::move(resume)); }
    void received(qint64 count) override { m_feed->received(count); }
    void ended(std::function<void()> given, std::function<void()> applied) override
    {
        m_feed->ended(std::move(given), std::move(applied));
    }
    void afterGiven(std::function<void()> given) override { m_feed->afterGiven(std::move(given)); }
    bool framesSlowly() const override { return m_feed->framesSlowly(); }

private:
    std::unique_ptr<ClientFeed> m_feed;
};
}

std::unique_ptr<ClientSink> SessionSink::connect(quint64 client)
{
    return std::make_unique<FeedSink>(m_splitter.connect(client));
}
