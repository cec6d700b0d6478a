#pragma once

#include "read.h"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <QtGlobal>

#include <functional>

class TraceSplitter;

// The one place where the rules that span clients are applied: the file kept
// open, stale removal, the first rejected line, which clients have lines in
// which file, the counts and the status record, all in the splitter. Its
// entries (a client's connect, one framed read, a client's close) run on one
// strand, each whole and one at a time, in the order they were posted: an
// entry posted after another (by the same thread, or after hearing that the
// other was posted) is applied after it. Entries posted at the same time by
// different clients' strands are applied in whichever order they come.
// Nobody waits for an entry to be applied.
class Sequencer
{
public:
    enum class Entry { Connect, Lines, Close };
    // Told of every entry as it is applied, on the strand: for Lines, which
    // of the client's reads it is.
    using Observer = std::function<void(Entry entry, quint64 client, quint64 read)>;

    Sequencer(TraceSplitter &splitter, asio::io_context &io);
    Sequencer(const Sequencer &) = delete;
    Sequencer &operator=(const Sequencer &) = delete;

    void connect(quint64 client);
    // A read that changes nothing shared is dropped at once.
    void apply(Read read);
    // applied runs on the sequencer's strand once the close is applied (the
    // record written).
    void close(quint64 client, std::function<void()> applied = {});
    // Waits until every entry posted before is applied. Not from a thread
    // of the loop the sequencer runs on.
    void waitIdle();
    // Before the first entry is posted.
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    TraceSplitter &m_splitter;
    asio::strand<asio::io_context::executor_type> m_strand;
    Observer m_observer;
};
