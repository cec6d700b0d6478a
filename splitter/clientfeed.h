#pragma once

#include <QtGlobal>

#include <functional>

class ClientFramer;
class ReadPool;
class Sequencer;
class TraceSplitter;

// One client's way into the sequencer: each read is framed with the
// client's own framer (its block state, its unfinished line and spool) and
// the framed read is passed on. Used from one thread at a time (the
// client's strand), in the client's order; a read that completes no line
// touches nothing shared.
class ClientFeed
{
public:
    // Registers the client with the splitter, which keeps its framer until
    // the close is applied, and posts its connect.
    ClientFeed(quint64 client, TraceSplitter &splitter, Sequencer &sequencer, ReadPool &reads);
    ClientFeed(const ClientFeed &) = delete;
    ClientFeed &operator=(const ClientFeed &) = delete;

    quint64 client() const { return m_client; }
    void received(const char *data, qsizetype size);
    // The client has gone: nothing more is received. applied runs once its
    // close is applied.
    void ended(std::function<void()> applied = {});

private:
    quint64 m_client;
    ClientFramer *m_framer;
    Sequencer &m_sequencer;
    ReadPool &m_pool;
    quint64 m_reads = 0;
    bool m_ended = false;
};
