#include "connection.h"

#include "diagnostics.h"
#include "readsink.h"
#include "runtexts.h"
#include "socketio.h"

#include <asio/post.hpp>

#include <exception>
#include <new>
#include <utility>

namespace {
// Reads of one client in a row before it goes back in line behind the
// loop's other handlers; one, when its reads take long to frame.
constexpr int Turn = 4;
}

Connection::Connection(ConnectionOwner &owner, quint64 id, asio::ip::tcp::socket socket)
    : m_owner(owner), m_id(id), m_socket(std::move(socket)), m_descriptor(qintptr(m_socket.native_handle()))
{
}

Connection::~Connection() = default;

void Connection::start(std::unique_ptr<ClientSink> sink)
{
    asio::post(m_socket.get_executor(), [self = shared_from_this(), sink = std::move(sink)]() mutable {
        self->m_sink = std::move(sink);
        if (self->m_finished) {
            self->closeSocket();
            return;
        }
        self->readSome();
    });
}

void Connection::drain(std::function<void()> answered)
{
    asio::post(m_socket.get_executor(), [self = shared_from_this(), answered = std::move(answered)]() mutable {
        if (!self->m_sink) {
            answered();
            return;
        }
        // Its end is handed over: answered once that is in line for the rules.
        if (self->m_finished) {
            self->m_sink->afterGiven(std::move(answered));
            return;
        }
        self->m_answers.push_back(std::move(answered));
        self->takeHeld();
    });
}

void Connection::endNow()
{
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        if (self->m_finished)
            return;
        self->m_endWhenEmpty = true;
        if (self->m_sink)
            self->takeHeld();
    });
}

// What the socket holds now is to be taken (counted now: bytes the client
// sends after that are not chased), and then one read more.
void Connection::takeHeld()
{
    if (!m_draining) {
        m_draining = true;
        m_toTake = SocketIo::pendingBytes(m_descriptor);
        m_lastLook = m_toTake <= 0;
    }
    readSome();
}

void Connection::closeQuietly()
{
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->m_finished = true;
        self->closeSocket();
    });
}

void Connection::arm()
{
    if (m_waiting || m_finished || m_parked || !m_sink)
        return;
    m_waiting = true;
    m_socket.async_wait(asio::ip::tcp::socket::wait_read,
                        [self = shared_from_this()](const std::error_code &error) { self->readable(error); });
}

void Connection::readable(const std::error_code &error)
{
    m_waiting = false;
    if (m_finished)
        return;
    if (error) {
        // Only a socket closed here is cancelled; anything else ends it.
        if (error != asio::error::operation_aborted)
            finish();
        return;
    }
    readSome();
}

void Connection::readSome()
{
    if (m_finished || m_parked || !m_sink)
        return;
    try {
        for (int turn = 0;; ++turn) {
            // Taking what the socket held for a drain or the end goes on;
            // any other client goes back in line now and then.
            if ((turn == Turn || (turn > 0 && m_sink->framesSlowly())) && !m_draining) {
                asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->readSome(); });
                return;
            }
            qint64 size = 0;
            std::weak_ptr<Connection> weak = weak_from_this();
            char *space = m_sink->space(&size, [weak] {
                if (const auto self = weak.lock()) {
                    asio::post(self->m_socket.get_executor(), [self] {
                        self->m_parked = false;
                        self->readSome();
                    });
                }
            });
            if (!space) {
                m_parked = true;
                return;
            }
            const qint64 n = SocketIo::receive(m_descriptor, space, size);
            if (n > 0) {
                m_sink->received(n);
                // Fewer bytes than there was room for: the socket is empty.
                // Taking what it held: the one read more is done, or
                // comes next.
                if (n < size || (m_draining && m_lastLook)) {
                    emptied();
                    return;
                }
                if (m_draining) {
                    m_toTake -= n;
                    m_lastLook = m_toTake <= 0;
                }
                continue;
            }
            if (n == SocketIo::WouldBlock) {
                m_sink->received(0);
                emptied();
                return;
            }
            // Closed by the peer, or reset: a connection that ends in an
            // error ends like an orderly close, or the window would show it
            // as connected for ever.
            finish();
            return;
        }
    } catch (const std::bad_alloc &) {
        // Out of memory while taking this client's bytes: the client is
        // dropped (its connection ends as if reset), the others go on.
        Diagnostics::say(RunTexts::outOfMemory());
        finish();
    } catch (const std::exception &e) {
        Diagnostics::say(RunTexts::clientDisconnected(e.what()));
        finish();
    }
}

// The socket held nothing more just now: whoever waited for that is
// answered once what was read is in line for the rules (a read framed in
// pieces may still be under way), and the connection waits for the next
// bytes.
void Connection::emptied()
{
    if (m_endWhenEmpty) {
        finish();
        return;
    }
    m_draining = false;
    if (!m_answers.empty()) {
        m_sink->afterGiven([answers = std::exchange(m_answers, {})] {
            for (const auto &a : answers)
                a();
        });
    }
    arm();
}

void Connection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    std::vector<std::function<void()>> answers;
    answers.swap(m_answers);
    if (!m_sink) {
        for (const auto &a : answers)
            a();
        closeSocket();
        return;
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    m_sink->ended(
        [answers = std::move(answers)] {
            for (const auto &a : answers)
                a();
        },
        [weak] {
            if (const auto self = weak.lock())
                asio::post(self->m_socket.get_executor(), [self] { self->closeSocket(); });
        });
}

void Connection::closeSocket()
{
    if (m_closed)
        return;
    m_closed = true;
    std::error_code ignored;
    m_socket.close(ignored);
    m_sink.reset();
    m_owner.closed(m_id);
}
