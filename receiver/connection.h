#pragma once

#include <asio/ip/tcp.hpp>

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class ClientSink;

// What a connection reports to whoever holds it.
class ConnectionOwner
{
public:
    // From the connection's loop: its socket is closed, nothing more comes.
    virtual void closed(quint64 id) = 0;

protected:
    ~ConnectionOwner() = default;
};

// One accepted client on its loop: every read of its socket, its hand-over
// to its sink and its end happen there, one at a time and in order. Reads
// are plain reads when the system says the socket is readable, as large as
// the sink gives room for; a few in a row, then the client goes back in
// line behind the loop's others. A client whose sink has no room waits,
// and is resumed when its own bytes are written. The socket is closed only
// once the client's end has been taken in, so a client that sees the
// receiver close knows that everything it sent was taken.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(ConnectionOwner &owner, quint64 id, asio::ip::tcp::socket socket);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    quint64 id() const { return m_id; }
    qintptr descriptor() const { return m_descriptor; }

    // From any thread; each runs on the connection's loop, in the order
    // asked. start: reads go to sink from now on.
    void start(std::unique_ptr<ClientSink> sink);
    // Takes what the socket holds now, and one read more, which sees the
    // end when it has come (a client that goes on sending is not chased),
    // then runs answered, once the end (if it came) is given.
    void drain(std::function<void()> answered);
    // Takes what the socket holds now, and one read more, then ends the
    // connection as if the client had closed it.
    void endNow();
    // Closes the socket without taking anything more.
    void closeQuietly();

private:
    void arm();
    void readable(const std::error_code &error);
    void readSome();
    void takeHeld();
    void emptied();
    void finish();
    void closeSocket();

    ConnectionOwner &m_owner;
    const quint64 m_id;
    asio::ip::tcp::socket m_socket;
    const qintptr m_descriptor;
    std::unique_ptr<ClientSink> m_sink;
    // Waiting for what the socket held to be taken (drains and the end).
    std::vector<std::function<void()>> m_answers;
    bool m_endWhenEmpty = false;
    // While taking what the socket held: the bytes still to take, and
    // whether the next read is the one more that looks for the end.
    bool m_draining = false;
    qint64 m_toTake = 0;
    bool m_lastLook = false;
    bool m_waiting = false; // a wait for readability is under way
    bool m_parked = false; // the sink had no room: resumed by it
    bool m_finished = false; // the end is handed over
    bool m_closed = false;
};
