#pragma once

#include <asio/ip/tcp.hpp>

#include <QtGlobal>

#include <functional>
#include <memory>

class ClientSink;
class DuzodIaemon;

// One accepted client on its own strand: every read of its socket, its
// hand-over to its sink and its end happen there, one at a time and in
// order, whatever thread of the loop runs them. Reads are plain reads when
// the system says the socket is readable; a few at a time, so that a
// client that streams leaves the thread to others now and then. The socket
// is closed only once the client's end has been taken in, so a client that
// sees the receiver close knows that everything it sent was taken.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(DuzodIaemon &server, quint64 id, asio::ip::tcp::socket socket);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    quint64 id() const { return m_id; }
    qintptr descriptor() const { return m_descriptor; }

    // From the accepting strand. start: reads go to sink from now on.
    void start(std::unique_ptr<ClientSink> sink);
    // Takes what the socket holds now (its end too, when that has come),
    // then runs answered on the strand.
    void drain(std::function<void()> answered);
    // Takes what the socket holds now, then ends the connection as if the
    // client had closed it.
    void endNow();
    // Closes the socket without ending anything.
    void closeQuietly();

private:
    void arm();
    void readable(const std::error_code &error);
    void readSome();
    void takeHeld();
    // Hands over one read of up to length bytes: the bytes read, 0 when
    // there was nothing, -1 when the connection ended (finish has run).
    qint64 readOnce(qint64 length);
    void finish();
    void closeSocket();

    DuzodIaemon &m_server;
    const quint64 m_id;
    asio::ip::tcp::socket m_socket;
    const qintptr m_descriptor;
    std::unique_ptr<ClientSink> m_sink;
    // How much one read takes: less while the sink is slow to take reads
    // (date lines, say), so one turn keeps a thread only a few ms.
    qint64 m_chunk = 0;
    bool m_waiting = false; // a wait for readability is under way
    bool m_parked = false; // reads stopped at a full backlog
    bool m_finished = false; // the end is handed over
    bool m_closed = false;
};
