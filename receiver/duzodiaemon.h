#pragma once

#include "admission.h"
#include "connection.h"
#include "listenfailure.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <QtGlobal>

#include <memory>
#include <string>

class IoPool;
class ReadSink;

// The trace server: listens on one port of every local address (IPv6 and
// IPv4), accepts any number of clients, and hands each one to the sink
// (connect, then its bytes, then its end) without ever looking at the
// bytes. Accepting runs on the pool's first loop; each client is read on a
// loop of the pool, in turn (Connection), so no client waits for another's
// reads to be taken. The rounds of newcomers (Admission) keep the one order
// that spans clients: a client whose end had arrived when another was
// accepted is ended before the newcomer connects.
class DuzodIaemon : public ConnectionOwner
{
public:
    // Listens on the low 16 bits of port, on address alone (an IPv4 or IPv6
    // address's text) or, when it is empty, on every local address; see
    // isListening() and listenFailure(). Accepting starts with start().
    DuzodIaemon(IoPool &pool, ReadSink &sink, int port, const std::string &address = std::string());
    // Call stop() first, then end the loops' threads.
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
    // Accepts nobody after it. Not from a thread of the loops.
    void endAllConnections();
    // Stops accepting and closes every connection without ending it.
    // Not from a thread of the loops.
    void stop();

    // From a connection's loop.
    void closed(quint64 id) override;

private:
    bool listenOn(const asio::ip::tcp::endpoint &endpoint, std::error_code *error);
    void accept();
    void accepted(const std::error_code &error, asio::ip::tcp::socket socket);
    bool descriptorsLow() const;
    void pause();
    void resume();
    // Accepting is tried again after a while (or sooner, when a client closes).
    void retryLater();

    IoPool &m_pool;
    asio::io_context &m_loop; // the accepting loop
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    bool m_listening = false;
    quint16 m_port = 0;
    ListenFailure m_failure = ListenFailure::None;
    std::string m_failureText;

    // The accepting loop's own.
    Admission m_admission;
    quint64 m_lastClient = 0;
    bool m_paused = false;
    bool m_stopped = false;
};
