#pragma once

// The framing pipeline without sockets, for tests: each client's reads are
// framed on a strand of its own, on a few threads, and applied by the real
// Sequencer, which tells the order it applied everything in. A newcomer
// connects once every strand has passed on what it was given before, as the
// server lets a newcomer in once the ends that came before are taken: so a
// client closed before another connects is applied as ended before it, and
// reads of clients connected at once are applied in whatever order their
// framing completes.

#include "backlog.h"
#include "clientfeed.h"
#include "iothreads.h"
#include "read.h"
#include "sequencer.h"
#include "tracesplitter.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <QByteArray>

#include <future>
#include <map>
#include <memory>
#include <vector>

namespace pipelinetest {

struct Applied
{
    Sequencer::Entry entry;
    quint64 client;
    quint64 read;
};

class PipelineFeed
{
public:
    PipelineFeed(TraceSplitter &splitter, int threads, qint64 backlogLimit = 0)
        : m_splitter(splitter), m_backlog(backlogLimit), m_pool(&m_backlog), m_io(threads),
          m_sequencer(splitter, m_io.context())
    {
        m_sequencer.setObserver([this](Sequencer::Entry entry, quint64 client, quint64 read) {
            m_applied.push_back({ entry, client, read });
        });
    }
    ~PipelineFeed()
    {
        waitIdle();
        m_io.join();
    }

    void connect(quint64 client)
    {
        settle();
        // The server never gives a number twice; a test that does lets the
        // last connection of that number go first, framer and all.
        if (m_clients.count(client))
            m_sequencer.waitIdle();
        Client &c = m_clients[client];
        c.strand = std::make_shared<Strand>(asio::make_strand(m_io.context()));
        c.feed = std::make_shared<ClientFeed>(client, m_splitter, m_sequencer, m_pool);
    }
    // before, when set, runs on the client's strand before the read.
    void read(quint64 client, const QByteArray &bytes, std::function<void()> before = {})
    {
        Client &c = m_clients.at(client);
        asio::post(*c.strand, [feed = c.feed, bytes, before = std::move(before)] {
            if (before)
                before();
            feed->received(bytes.constData(), bytes.size());
        });
    }
    void close(quint64 client)
    {
        Client &c = m_clients.at(client);
        asio::post(*c.strand, [feed = c.feed] { feed->ended(); });
    }
    // Everything given so far is applied.
    void waitIdle()
    {
        settle();
        m_sequencer.waitIdle();
    }
    // Once idle: what the sequencer applied, in its order.
    const std::vector<Applied> &applied() const { return m_applied; }
    const Backlog &backlog() const { return m_backlog; }

private:
    using Strand = asio::strand<asio::io_context::executor_type>;
    struct Client
    {
        std::shared_ptr<Strand> strand;
        std::shared_ptr<ClientFeed> feed;
    };

    // Every strand has run what it was given.
    void settle()
    {
        std::vector<std::future<void>> done;
        for (auto &entry : m_clients) {
            auto passed = std::make_shared<std::promise<void>>();
            done.push_back(passed->get_future());
            asio::post(*entry.second.strand, [passed] { passed->set_value(); });
        }
        for (auto &d : done)
            d.wait();
    }

    TraceSplitter &m_splitter;
    Backlog m_backlog;
    ReadPool m_pool;
    IoThreads m_io;
    Sequencer m_sequencer;
    std::map<quint64, Client> m_clients;
    std::vector<Applied> m_applied;
};

// Whether applied keeps the orders the pipeline promises for connects,
// reads and closes given in script order (kind, client, read number): each
// client's own order, and a client closed before another connects is
// applied as ended before it. Returns an empty string when it does, else
// what breaks.
struct Given
{
    Sequencer::Entry entry;
    quint64 client;
};

inline QByteArray checkOrder(const std::vector<Given> &given, const std::vector<Applied> &applied)
{
    std::map<quint64, size_t> connectAt, closeAt;
    std::map<quint64, qint64> lastRead;
    for (size_t k = 0; k < applied.size(); ++k) {
        const Applied &a = applied[k];
        const QByteArray who = "client " + QByteArray::number(a.client);
        switch (a.entry) {
        case Sequencer::Entry::Connect:
            connectAt[a.client] = k;
            closeAt.erase(a.client);
            lastRead[a.client] = -1;
            break;
        case Sequencer::Entry::Lines:
            if (!connectAt.count(a.client) || closeAt.count(a.client))
                return who + ": lines outside its connection";
            if (qint64(a.read) <= lastRead[a.client])
                return who + ": read " + QByteArray::number(a.read) + " after read "
                    + QByteArray::number(lastRead[a.client]);
            lastRead[a.client] = qint64(a.read);
            break;
        case Sequencer::Entry::Close:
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
        if (a.entry == Sequencer::Entry::Connect)
            appliedAt[{ a.client, 2 * connects[a.client]++ }] = k;
        else if (a.entry == Sequencer::Entry::Close)
            appliedAt[{ a.client, 2 * closes[a.client]++ + 1 }] = k;
    }
    connects.clear();
    closes.clear();
    std::vector<std::pair<quint64, int>> closedBefore;
    for (const Given &g : given) {
        if (g.entry == Sequencer::Entry::Close) {
            closedBefore.push_back({ g.client, 2 * closes[g.client]++ + 1 });
            continue;
        }
        if (g.entry != Sequencer::Entry::Connect)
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
