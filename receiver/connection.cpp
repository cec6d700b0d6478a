#include "connection.h"

#include "diagnostics.h"

#include "duzodiaemon.h"
#include "readsink.h"
#include "runtexts.h"
#include "socketio.h"

#include <asio/post.hpp>

#include <chrono>
#include <new>

namespace {
// Reads of one client in a row before the thread goes to others.
constexpr int Turn = 4;
// The time one read's hand-over should take at most, and the least a read
// takes when it is slower than that.
constexpr auto SlowRead = std::chrono::milliseconds(2);
constexpr qint64 MinChunk = 16 * 1024;
// The most one read takes while the backlog is full: what the sink lets
// through then is a few bytes at most.
constexpr qint64 FewRead = 16 * 1024;

// Each loop thread reads into a buffer of its own: a read is framed before
// the thread reads again, so the buffer is free as soon as it returns.
char *readBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[size_t(DuzodIaemon::MaxReadChunk)]);
    return buffer.get();
}
}

Connection::Connection(DuzodIaemon &server, quint64 id, asio::ip::tcp::socket socket)
    : m_server(server), m_id(id), m_socket(std::move(socket)), m_descriptor(qintptr(m_socket.native_handle()))
{
}

Connection::~Connection() = default;

void Connection::start(std::unique_ptr<ClientSink> sink)
{
    asio::post(m_socket.get_executor(), [self = shared_from_this(), sink = std::move(sink)]() mutable {
        self->m_sink = std::move(sink);
        self->arm();
    });
}

void Connection::drain(std::function<void()> answered)
{
    asio::post(m_socket.get_executor(), [self = shared_from_this(), answered = std::move(answered)] {
        self->takeHeld();
        answered();
    });
}

void Connection::endNow()
{
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->takeHeld();
        self->finish();
    });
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
    for (int turn = 0; turn < Turn; ++turn) {
        if (m_finished)
            return;
        std::weak_ptr<Connection> weak = weak_from_this();
        const bool room = m_server.sink().mayRead([weak] {
            if (const auto self = weak.lock()) {
                asio::post(self->m_socket.get_executor(), [self] {
                    self->m_parked = false;
                    if (!self->m_waiting && !self->m_finished)
                        self->readSome();
                });
            }
        });
        // A lone line or a trickle is still taken while there is no room,
        // only while what is there is little (with nothing there, the read
        // finds the end or makes the socket tell of the next bytes), and
        // it leaves the client's read size as it was.
        const bool fewOnly = !room;
        if (fewOnly && !m_server.sink().mayReadFew(SocketIo::pendingBytes(m_descriptor))) {
            m_parked = true;
            return;
        }
        const qint64 most = m_server.readChunk();
        const qint64 chunk = fewOnly ? FewRead : m_chunk > 0 ? qMin(m_chunk, most) : most;
        const auto began = std::chrono::steady_clock::now();
        const qint64 n = readOnce(chunk);
        // A read that took long to hand over makes the next one smaller; a
        // quick one lets it grow back.
        if (n > 0 && !fewOnly) {
            const auto took = std::chrono::steady_clock::now() - began;
            if (took > SlowRead)
                m_chunk = qMax(MinChunk, chunk / 2);
            else if (n == chunk && took < SlowRead / 4)
                m_chunk = qMin(most, chunk * 2);
        }
        if (n < 0)
            return;
        if (n == 0) {
            arm();
            return;
        }
    }
    // Back in line behind the other handlers of the loop.
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        if (!self->m_waiting && !self->m_parked && !self->m_finished)
            self->readSome();
    });
}

qint64 Connection::readOnce(qint64 length)
{
    qint64 n = SocketIo::Failed;
    try {
        n = SocketIo::receive(m_descriptor, readBuffer(), qMin(length, DuzodIaemon::MaxReadChunk));
        if (n > 0) {
            m_sink->received(readBuffer(), n);
            return n;
        }
    } catch (const std::bad_alloc &) {
        // Out of memory while taking this client's bytes: the client is
        // dropped (its connection ends as if reset), the others go on.
        Diagnostics::say(RunTexts::outOfMemory());
        n = SocketIo::Failed;
    }
    if (n == SocketIo::WouldBlock)
        return 0;
    // Closed by the peer, or reset: a connection that ends in an error
    // ends like an orderly close, or the window would show it as
    // connected for ever.
    finish();
    return -1;
}

void Connection::takeHeld()
{
    if (m_finished || !m_sink)
        return;
    // What the system holds now, and one read more, which sees the end when
    // it is there; a client that goes on sending is not chased.
    for (qint64 held = SocketIo::pendingBytes(m_descriptor); held > 0;) {
        const qint64 n = readOnce(held);
        if (n < 0)
            return;
        if (n == 0)
            break;
        held -= n;
    }
    readOnce(DuzodIaemon::MaxReadChunk);
}

void Connection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (!m_sink) {
        closeSocket();
        return;
    }
    m_sink->ended([weak = weak_from_this()] {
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
    m_server.closed(shared_from_this());
}
