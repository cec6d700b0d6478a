#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <QtGlobal>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Connection;
class ReadSink;

// The trace server: listens on one port of every local address (IPv6 and
// IPv4), accepts any number of clients, and hands each one to the sink
// (connect, then its bytes, then its end) without ever looking at the
// bytes. Each client is read on a strand of its own (Connection), so no
// client waits for another's reads to be taken.
//
// Accepting runs on a strand of its own, which also keeps the one order
// that spans clients: a client whose end had arrived when another was
// accepted is ended before the newcomer connects. Before newcomers are let
// in, every client whose end may have come is asked, on its own strand, to
// take what its socket holds; the newcomers connect once all have answered.
// Nobody blocks meanwhile, and clients still open are not waited for.
class DuzodIaemon
{
public:
    // The most one read takes: large reads cost the fewest calls per byte.
    static constexpr qint64 MaxReadChunk = 1024 * 1024;

    // Why listening failed.
    enum class ListenFailure { None, AddressInUse, Access, AddressNotAvailable, Other };

    // Listens on the low 16 bits of port, on address alone (an IPv4 or IPv6
    // address's text) or, when it is empty, on every local address; see
    // isListening() and listenFailure(). Accepting starts with start().
    DuzodIaemon(asio::io_context &io, ReadSink &sink, int port, const std::string &address = std::string());
    // Call stop() first, then end the loop's threads.
    ~DuzodIaemon();
    DuzodIaemon(const DuzodIaemon &) = delete;
    DuzodIaemon &operator=(const DuzodIaemon &) = delete;

    bool isListening() const { return m_listening; }
    quint16 serverPort() const { return m_port; }
    ListenFailure listenFailure() const { return m_failure; }
    // The system's text for the failure, empty while listening.
    const std::string &listenFailureText() const { return m_failureText; }

    void start();
    // Ends every connection as if its client had closed it, after taking
    // what its socket holds now; returns once every end is taken in.
    // Accepts nobody after it. Not from a thread of the loop.
    void endAllConnections();
    // Stops accepting and closes every connection without ending it.
    // Not from a thread of the loop.
    void stop();

    // For the connections.
    ReadSink &sink() { return m_sink; }
    qint64 readChunk() const;
    void closed(const std::shared_ptr<Connection> &connection);

private:
    bool listenOn(const asio::ip::tcp::endpoint &endpoint, std::error_code *error);
    void accept();
    void accepted(const std::error_code &error, asio::ip::tcp::socket socket);
    bool descriptorsLow() const;
    void pause();
    void resume();
    // Accepting is tried again after a while (or sooner, when a client closes).
    void retryLater();
    void startRound();
    void continueRound();
    void answered();
    void admit(const std::shared_ptr<Connection> &connection);
    void checkAllEnded();

    asio::io_context &m_io;
    ReadSink &m_sink;
    asio::strand<asio::io_context::executor_type> m_strand;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    bool m_listening = false;
    quint16 m_port = 0;
    ListenFailure m_failure = ListenFailure::None;
    std::string m_failureText;

    // Everything below belongs to the accepting strand, but the count.
    std::atomic<int> m_connected { 0 };
    quint64 m_lastClient = 0;
    std::unordered_map<quint64, std::shared_ptr<Connection>> m_admitted;
    std::vector<std::shared_ptr<Connection>> m_newcomers; // accepted, waiting for the next round
    std::vector<std::shared_ptr<Connection>> m_round; // being let in, in their order
    std::vector<char> m_roundEnded; // of m_round: may have ended already
    size_t m_nextInRound = 0;
    bool m_inRound = false;
    int m_answersDue = 0;
    bool m_paused = false;
    bool m_ending = false;
    bool m_stopped = false;
    std::promise<void> *m_allEnded = nullptr;
};
