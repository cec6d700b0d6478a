#include "duzodiaemon.h"

#include "connection.h"
#include "descriptorlimit.h"
#include "iopool.h"
#include "readsink.h"
#include "socketio.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <chrono>
#include <future>

namespace {
// Descriptors kept free for the result and status files: accepting stops
// short of the limit, so the lines of the clients already connected can
// still be written when the crowd is larger than the process may hold.
constexpr qint64 DescriptorReserve = 16;
// Below this many descriptors in use (a rough count), nobody counts exactly.
constexpr qint64 DescriptorSlack = 64;
// How long to wait before accepting again when the process is out of
// descriptors; a closing client resumes accepting at once.
constexpr auto AcceptRetryInterval = std::chrono::milliseconds(250);
// The connections waiting to be accepted that the system keeps (it caps it
// at its own limit, somaxconn). Past it, it drops their handshakes and even
// their closes, which it then sees only on a retransmission seconds later.
constexpr int ListenBacklog = 1024;
// An address that is none of this machine's, as the system says it.
#ifdef _WIN32
constexpr int AddressNotAvailable = WSAEADDRNOTAVAIL;
#else
constexpr int AddressNotAvailable = EADDRNOTAVAIL;
#endif
}

DuzodIaemon::DuzodIaemon(IoPool &pool, ReadSink &sink, int port, const std::string &address)
    : m_pool(pool), m_loop(pool.context(0)), m_acceptor(m_loop), m_retry(m_loop),
      m_admission(m_loop.get_executor(), sink)
{
    // A crowd of clients must not run out of descriptors at a soft limit
    // far below what the process may have.
    DescriptorLimit::raiseToHardLimit();
    const auto p = asio::ip::port_type(port & 0xFFFF);
    std::error_code error;
    if (address.empty()) {
        // Dual-stack on every local address; a host without IPv6 listens on
        // IPv4 alone, and a failure there is the one told.
        m_listening = listenOn({ asio::ip::address_v6::any(), p }, &error)
            || listenOn({ asio::ip::address_v4::any(), p }, &error);
    } else {
        const asio::ip::address ip = asio::ip::make_address(address, error);
        if (!error)
            m_listening = listenOn({ ip, p }, &error);
    }
    if (m_listening) {
        m_port = m_acceptor.local_endpoint(error).port();
        return;
    }
    if (error == asio::error::address_in_use)
        m_failure = ListenFailure::AddressInUse;
    else if (error == asio::error::access_denied)
        m_failure = ListenFailure::Access;
    else if (error.value() == AddressNotAvailable)
        m_failure = ListenFailure::AddressNotAvailable;
    else
        m_failure = ListenFailure::Other;
    m_failureText = error.message();
}

DuzodIaemon::~DuzodIaemon() = default;

bool DuzodIaemon::listenOn(const asio::ip::tcp::endpoint &endpoint, std::error_code *error)
{
    m_acceptor.open(endpoint.protocol(), *error);
    if (*error)
        return false;
    std::error_code ignored;
    if (endpoint.protocol() == asio::ip::tcp::v6())
        m_acceptor.set_option(asio::ip::v6_only(false), ignored);
#ifndef _WIN32
    // A port whose last listener has just gone (its connections in
    // TIME_WAIT) can be bound again at once; Windows would let another
    // listener share a port with it.
    m_acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
#endif
    m_acceptor.bind(endpoint, *error);
    if (!*error)
        m_acceptor.listen(ListenBacklog, *error);
    if (*error) {
        m_acceptor.close(ignored);
        return false;
    }
    return true;
}

void DuzodIaemon::start()
{
    asio::post(m_loop, [this] { accept(); });
}

void DuzodIaemon::accept()
{
    if (!m_acceptor.is_open() || m_paused)
        return;
    // Each connection's socket is made on the loop it is read on.
    m_acceptor.async_accept(m_pool.context(m_pool.next()), [this](const std::error_code &error,
                                                                  asio::ip::tcp::socket socket) {
        accepted(error, std::move(socket));
    });
}

void DuzodIaemon::accepted(const std::error_code &error, asio::ip::tcp::socket socket)
{
    if (error) {
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        // Out of descriptors, or close to it: accepting pauses (the
        // listening socket would otherwise wake the loop without end).
        pause();
        return;
    }
    if (m_stopped || !SocketIo::setNonBlocking(qintptr(socket.native_handle()))) {
        std::error_code ignored;
        socket.close(ignored);
    } else {
        m_admission.arrived(std::make_shared<Connection>(*this, ++m_lastClient, std::move(socket)));
    }
    if (descriptorsLow())
        pause();
    else
        accept();
}

// Every connection may come to need a second descriptor, for the spool of
// a long unfinished line: a newcomer is let in only while all of them, it
// included, could have theirs and the result and status files still keep
// their reserve. The others wait in the listen queue, which the system
// keeps, and are taken as others leave.
bool DuzodIaemon::descriptorsLow() const
{
    const qint64 max = DescriptorLimit::maximum();
    const qint64 connected = m_admission.count();
    if (max < 0 || 2 * (connected + 1) + DescriptorSlack + DescriptorReserve < max)
        return false;
    // In use: the sockets, the spools open now and the rest; each
    // connection without a spool yet may still open one, and so may the
    // newcomer, besides its socket (counted without subtracting the spools
    // already open: a little more is kept free than is needed).
    const qint64 open = DescriptorLimit::inUse();
    return open >= 0 && open + connected + 2 + DescriptorReserve > max;
}

void DuzodIaemon::pause()
{
    if (m_paused || !m_acceptor.is_open())
        return;
    m_paused = true;
    retryLater();
}

void DuzodIaemon::retryLater()
{
    m_retry.expires_after(AcceptRetryInterval);
    m_retry.async_wait([this](const std::error_code &error) {
        if (!error)
            resume();
    });
}

void DuzodIaemon::resume()
{
    if (!m_paused)
        return;
    m_retry.cancel();
    if (descriptorsLow()) {
        retryLater();
        return;
    }
    m_paused = false;
    accept();
}

void DuzodIaemon::closed(quint64 id)
{
    asio::post(m_loop, [this, id] {
        m_admission.gone(id);
        if (m_paused)
            resume();
    });
}

void DuzodIaemon::endAllConnections()
{
    std::promise<void> done;
    std::future<void> allEnded = done.get_future();
    asio::post(m_loop, [this, &done] {
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
        m_admission.endAll([&done] { done.set_value(); });
    });
    allEnded.wait();
}

void DuzodIaemon::stop()
{
    std::promise<void> done;
    std::future<void> stopped = done.get_future();
    asio::post(m_loop, [this, &done] {
        m_stopped = true;
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
        m_admission.stopAll();
        done.set_value();
    });
    stopped.wait();
}
