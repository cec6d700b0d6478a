#pragma once

// The splitting pipeline without sockets, for tests: each client's reads
// are given to its real feed on a strand of its own on the pool's loops, as
// its connection's loop would (room asked of the feed, and waited for when
// the client holds its share); large reads are framed in pieces on the other
// loops; the real rules apply everything and tell what they applied, in
// their order. A newcomer connects once every end asked before is given, as
// the server lets a newcomer in once the ends that came before are taken:
// so a client closed before another connects is applied as ended before it,
// and reads of clients connected at once are applied in whatever order
// their framing completes.

#include "clientfeed.h"
#include "iopool.h"
#include "tracesplitter.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <QByteArray>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pipelinetest {

struct Applied
{
    TraceSplitter::Applied entry;
    quint64 client;
    quint64 read;
};

class PipelineFeed
{
public:
    PipelineFeed(const RunSettings &settings, qsizetype holdLimit, int threads, qint64 flowTotal = FlowLimits::Total)
        : m_pool(threads)
    {
        m_splitter = std::make_unique<TraceSplitter>(settings, &m_pool, nullptr, flowTotal);
        if (holdLimit > 0)
            m_splitter->setLineHoldLimit(holdLimit);
        m_splitter->setObserver([this](TraceSplitter::Applied entry, quint64 client, quint64 read) {
            m_applied.push_back({ entry, client, read });
        });
    }
    ~PipelineFeed()
    {
        waitIdle();
        m_clients.clear();
        m_splitter->settle();
        m_pool.join();
        m_splitter.reset();
    }

    TraceSplitter &splitter() { return *m_splitter; }

    void connect(quint64 client)
    {
        // Every end asked for before is given first.
        for (auto &g : m_given)
            g.wait();
        m_given.clear();
        // The server never gives a number twice; a test that does lets the
        // last connection of that number go first.
        if (const auto it = m_clients.find(client); it != m_clients.end()) {
            it->second->drained().wait();
            m_clients.erase(it);
        }
        auto c = std::make_shared<Client>(m_pool.context(m_pool.next()));
        c->feed = m_splitter->connect(client);
        m_clients[client] = c;
    }
    // before, when set, runs on the client's strand before the read.
    void read(quint64 client, const QByteArray &bytes, std::function<void()> before = {})
    {
        std::shared_ptr<Client> c = m_clients.at(client);
        asio::post(c->strand, [c, bytes, before = std::move(before)] {
            if (before)
                before();
            c->pending.push_back(bytes);
            c->take();
        });
    }
    void close(quint64 client)
    {
        std::shared_ptr<Client> c = m_clients.at(client);
        auto given = std::make_shared<std::promise<void>>();
        m_given.push_back(given->get_future());
        asio::post(c->strand, [c, given] {
            c->closing = given;
            c->take();
        });
    }
    // Everything given so far is applied and written.
    void waitIdle()
    {
        for (auto &entry : m_clients)
            entry.second->drained().wait();
        for (auto &g : m_given)
            g.wait();
        m_given.clear();
        m_splitter->settle();
    }
    // Once idle: what the rules applied, in their order.
    const std::vector<Applied> &applied() const { return m_applied; }

private:
    using Strand = asio::strand<asio::io_context::executor_type>;
    // One client as its connection would be: reads taken as the feed gives
    // room, on its strand.
    struct Client : std::enable_shared_from_this<Client>
    {
        explicit Client(asio::io_context &loop) : strand(asio::make_strand(loop)) { }
        Strand strand;
        std::unique_ptr<ClientFeed> feed;
        std::deque<QByteArray> pending;
        qsizetype at = 0; // into pending.front()
        bool parked = false;
        std::shared_ptr<std::promise<void>> closing;
        std::vector<std::shared_ptr<std::promise<void>>> waiting;

        void take()
        {
            while (!parked && !pending.empty()) {
                qint64 size = 0;
                std::weak_ptr<Client> weak = weak_from_this();
                char *space = feed->space(&size, [weak] {
                    if (const auto self = weak.lock()) {
                        asio::post(self->strand, [self] {
                            self->parked = false;
                            self->take();
                        });
                    }
                });
                if (!space) {
                    parked = true;
                    return;
                }
                const QByteArray &front = pending.front();
                const qint64 n = qMin<qint64>(size, front.size() - at);
                std::memcpy(space, front.constData() + at, size_t(n));
                feed->received(n);
                at += n;
                if (at == front.size()) {
                    pending.pop_front();
                    at = 0;
                }
            }
            if (parked)
                return;
            if (closing && feed) {
                auto given = std::move(closing);
                feed->ended([given] { given->set_value(); });
            }
            for (auto &w : waiting)
                w->set_value();
            waiting.clear();
        }
        // Done once everything given to the client so far is taken.
        std::future<void> drained()
        {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> f = done->get_future();
            asio::post(strand, [self = shared_from_this(), done] {
                self->waiting.push_back(done);
                self->take();
            });
            return f;
        }
    };

    IoPool m_pool;
    std::unique_ptr<TraceSplitter> m_splitter;
    std::map<quint64, std::shared_ptr<Client>> m_clients;
    std::vector<std::future<void>> m_given;
    std::vector<Applied> m_applied;
};

// Whether applied keeps the orders the pipeline promises for connects,
// reads and closes given in script order (kind, client): each client's own
// order, and a client closed before another connects is applied as ended
// before it. Returns an empty string when it does, else what breaks.
struct Given
{
    TraceSplitter::Applied entry;
    quint64 client;
};

inline QByteArray checkOrder(const std::vector<Given> &given, const std::vector<Applied> &applied)
{
    using Entry = TraceSplitter::Applied;
    std::map<quint64, size_t> connectAt, closeAt;
    std::map<quint64, qint64> lastRead;
    for (size_t k = 0; k < applied.size(); ++k) {
        const Applied &a = applied[k];
        const QByteArray who = "client " + QByteArray::number(a.client);
        switch (a.entry) {
        case Entry::Connect:
            connectAt[a.client] = k;
            closeAt.erase(a.client);
            lastRead[a.client] = -1;
            break;
        case Entry::Lines:
            if (!connectAt.count(a.client) || closeAt.count(a.client))
                return who + ": lines outside its connection";
            // The pieces of one read come one after the other.
            if (qint64(a.read) < lastRead[a.client])
                return who + ": read " + QByteArray::number(a.read) + " after read "
                    + QByteArray::number(lastRead[a.client]);
            lastRead[a.client] = qint64(a.read);
            break;
        case Entry::Close:
            if (!connectAt.count(a.client) || closeAt.count(a.client))
                return who + ": closed while not connected";
            closeAt[a.client] = k;
            break;
        }
    }
    // Causal order: every close given before a connect is applied before
    // it. A client's n-th connect and n-th close are told apart by n.
    std::map<std::pair<quint64, int>, size_t> appliedAt; // (client, 2n or 2n+1)
    std::map<quint64, int> connects, closes;
    for (size_t k = 0; k < applied.size(); ++k) {
        const Applied &a = applied[k];
        if (a.entry == Entry::Connect)
            appliedAt[{ a.client, 2 * connects[a.client]++ }] = k;
        else if (a.entry == Entry::Close)
            appliedAt[{ a.client, 2 * closes[a.client]++ + 1 }] = k;
    }
    connects.clear();
    closes.clear();
    std::vector<std::pair<quint64, int>> closedBefore;
    for (const Given &g : given) {
        if (g.entry == Entry::Close) {
            closedBefore.push_back({ g.client, 2 * closes[g.client]++ + 1 });
            continue;
        }
        if (g.entry != Entry::Connect)
            continue;
        const auto me = appliedAt.find({ g.client, 2 * connects[g.client]++ });
        if (me == appliedAt.end())
            return "client " + QByteArray::number(g.client) + ": a connect never applied";
        for (const auto &earlier : closedBefore) {
            const auto it = appliedAt.find(earlier);
            if (it == appliedAt.end() || it->second > me->second)
                return "client " + QByteArray::number(earlier.first) + " closed before client "
                    + QByteArray::number(g.client) + " connected, but was applied after it";
        }
    }
    return {};
}

} // namespace pipelinetest
