#pragma once

#include "readsink.h"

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

private:
    TraceSplitter &m_splitter;
    Sequencer &m_sequencer;
    ReadPool &m_reads;
    Backlog &m_backlog;
};
