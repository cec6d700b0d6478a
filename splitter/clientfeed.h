#pragma once

#include "flowbound.h"

#include <QtGlobal>

#include <functional>
#include <memory>

class ClientFramer;
class TraceSplitter;
struct Chunk;

// One client's way into the rules. Used from one thread at a time (the
// client's loop), in the client's order: each read is framed with the
// client's own framer (its block state, its unfinished line and spool) and
// the framed read goes to the rules. A large read is cut after line feeds
// that lie inside blocks, and its middle framed in pieces on other loops
// while the next read is taken; the pieces reach the rules in stream order.
// A read that completes no line touches nothing shared. The feed owns the
// client's framer, which goes to the rules with the client's end.
class ClientFeed
{
public:
    // Gives the client's connect to the rules.
    ClientFeed(TraceSplitter &splitter, quint64 client);
    // A feed that was not ended goes without an end: nothing more of the
    // client's reaches the rules, its unfinished line is dropped quietly.
    ~ClientFeed();
    ClientFeed(const ClientFeed &) = delete;
    ClientFeed &operator=(const ClientFeed &) = delete;

    quint64 client() const { return m_client; }
    Flow &flow() { return *m_flow.get(); }

    // Room for the next read, of *size bytes; null when the client is to
    // wait until bytes of its own are written: resume then runs, from any
    // thread, once it may read again.
    char *space(qint64 *size, std::function<void()> resume);
    // count bytes were read into the last space; 0: none were, and the
    // space goes back while the client waits.
    void received(qint64 count);
    // The same for bytes that are somewhere else: copied, in reads of at
    // most the largest read, as a socket would have given them.
    void received(const char *data, qint64 count);
    // Nothing more comes. given runs (on any thread) once the end is in line
    // behind every read, applied once it is taken in: every line written,
    // the record appended.
    void ended(std::function<void()> given = {}, std::function<void()> applied = {});
    // given runs (on any thread) once every read so far is in line for the
    // rules, its pieces framed.
    void afterGiven(std::function<void()> given);

    bool isSpooling() const;
    // Its large reads frame slowly (date lines, checked RIO lines): they are
    // framed here, one a turn.
    bool framesSlowly() const;
    // Its large reads are of lines long enough that one loop frames them as
    // quickly as they come: pieces would gain nothing.
    bool framesQuickly() const;

    struct Order;

private:
    // Frames the bytes here into an entry of their own, ready for the rules
    // or waiting for the rest of its read: its number (when not ready).
    quint64 frameHere(const char *p, const char *end, quint64 streamEnd, bool ready = true);
    bool frameInPieces(Chunk *raw, qint64 count);
    void noteStreaming(qint64 count);
    void stopStreaming();
    void release();

    TraceSplitter &m_splitter;
    const quint64 m_client;
    FlowRef m_flow;
    std::unique_ptr<ClientFramer> m_framer;
    std::shared_ptr<Order> m_order;
    Chunk *m_space = nullptr;
    quint64 m_received = 0; // bytes of the stream so far
    int m_loop = -1; // where the client is read
    bool m_streaming = false;
    int m_thinReads = 0; // in a row, while streaming
    bool m_ended = false;
};
