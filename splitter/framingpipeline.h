#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

class FramingPool;
class ReadOrder;
class TraceSplitter;

// Feeds a splitter from one thread (the one that reads the sockets) while
// the reads are framed on a pool of workers: several clients' reads at
// once, each client's in its order. The rules that span clients are applied
// to every read in the order the reads were given, and a connection comes
// and goes once every read given before is applied, so the files, counts
// and records are exactly those of one thread taking everything in the
// order given. A small read given while nothing else waits is taken at
// once, on the giving thread, without a hop.
class FramingPipeline
{
public:
    FramingPipeline(TraceSplitter *splitter, int threads);
    // Takes everything given first.
    ~FramingPipeline();
    FramingPipeline(const FramingPipeline &) = delete;
    FramingPipeline &operator=(const FramingPipeline &) = delete;

    // Each from the giving thread, in the order the events happened. taken
    // runs (on any thread) once the read's lines are with their files.
    void connectClient(quint64 client);
    void read(quint64 client, const QByteArray &bytes, std::function<void()> taken = {});
    void closeClient(quint64 client);
    // Waits until every read given is applied.
    void waitIdle();

private:
    TraceSplitter *m_splitter;
    std::unique_ptr<ReadOrder> m_order;
    std::unique_ptr<FramingPool> m_pool; // after m_order, so it goes first
};
