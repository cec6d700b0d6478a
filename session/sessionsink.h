#pragma once

#include "readsink.h"

#include <atomic>

class Backlog;
class ReadPool;
class Sequencer;
class TraceSplitter;

// Where the server hands its clients in a session: each client's bytes are
// framed on its own strand (ClientFeed) and go to the sequencer; reads wait
// while the backlog is full.
class SessionSink : public ReadSink
{
public:
    SessionSink(TraceSplitter &splitter, Sequencer &sequencer, ReadPool &reads, Backlog &backlog);

    std::unique_ptr<ClientSink> connect(quint64 client) override;
    bool mayRead(std::function<void()> resume) override;
    bool mayReadFew(qint64 bytes) override;

    // Bytes handed over by all clients so far.
    qint64 bytesReceived() const { return m_bytes.load(std::memory_order_relaxed); }

private:
    TraceSplitter &m_splitter;
    Sequencer &m_sequencer;
    ReadPool &m_reads;
    Backlog &m_backlog;
    std::atomic<qint64> m_bytes { 0 };
};
