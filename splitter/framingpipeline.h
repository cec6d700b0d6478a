#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>

class FramingPool;
class ReadOrder;
class TraceSplitter;

// Feeds a splitter from the threads that read the sockets while the reads
// are framed on a pool of workers: several clients' reads at once, each
// client's in its order. The rules that span clients are applied to every
// read in the order the reads were given, and a connection comes and goes
// once every read given before is applied, so the files, counts and records
// are exactly those of one thread taking everything in the order given. A
// small read given while nothing else waits is taken at once, on the giving
// thread, without a hop.
//
// Any thread may give, one at a time (the giving is serialised); the
// events of one client come from one thread at a time, in their order.
class FramingPipeline
{
public:
    FramingPipeline(TraceSplitter *splitter, int threads);
    // Takes everything given first.
    ~FramingPipeline();
    FramingPipeline(const FramingPipeline &) = delete;
    FramingPipeline &operator=(const FramingPipeline &) = delete;

    // In the order the events happened. taken runs (on any thread) once the
    // read's lines are with their files; closeClient returns once the
    // client's record is written.
    void connectClient(quint64 client);
    void read(quint64 client, const QByteArray &bytes, std::function<void()> taken = {});
    void closeClient(quint64 client);
    // Waits until every read given is applied.
    void waitIdle();

private:
    TraceSplitter *m_splitter;
    std::mutex m_giving;
    std::unique_ptr<ReadOrder> m_order;
    std::unique_ptr<FramingPool> m_pool; // after m_order, so it goes first
};
