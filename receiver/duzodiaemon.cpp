#include "duzodiaemon.h"

#include "connection.h"
#include "descriptorlimit.h"
#include "readsink.h"
#include "socketio.h"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <chrono>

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
// With many clients each one's reads get smaller, so that what one round of
// reads takes in stays within ReadBudget however many there are.
constexpr qint64 MinReadChunk = 64 * 1024;
constexpr qint64 ReadBudget = 8 * 1024 * 1024;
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

DuzodIaemon::DuzodIaemon(asio::io_context &io, ReadSink &sink, int port, const std::string &address)
    : m_io(io), m_sink(sink), m_strand(asio::make_strand(io)), m_acceptor(m_strand), m_retry(m_strand)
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

qint64 DuzodIaemon::readChunk() const
{
    const qint64 share = ReadBudget / qMax<qint64>(1, m_connected.load(std::memory_order_relaxed));
    return qBound(MinReadChunk, share & ~qint64(4095), MaxReadChunk);
}

void DuzodIaemon::start()
{
    asio::post(m_strand, [this] { accept(); });
}

void DuzodIaemon::accept()
{
    if (!m_acceptor.is_open() || m_paused)
        return;
    // Each connection gets a strand of its own, on which its socket is made.
    m_acceptor.async_accept(asio::any_io_executor(asio::make_strand(m_io)),
                            asio::bind_executor(m_strand, [this](const std::error_code &error,
                                                                 asio::ip::tcp::socket socket) {
                                accepted(error, std::move(socket));
                            }));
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
        auto connection = std::make_shared<Connection>(*this, ++m_lastClient, std::move(socket));
        m_connected.fetch_add(1, std::memory_order_relaxed);
        m_newcomers.push_back(std::move(connection));
        if (!m_inRound)
            startRound();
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
    const qint64 connected = m_connected.load();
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

// A round lets in the newcomers accepted so far, in their order. First every
// client already in whose end may have come takes what its socket holds, on
// its own strand, all at once; then each newcomer connects, and one whose
// own end may have come takes what its socket holds before the next one
// connects. The system is asked once per round which ends have come, so a
// crowd arriving at once costs a few rounds, not one per client.
void DuzodIaemon::startRound()
{
    m_inRound = true;
    m_round.swap(m_newcomers);
    m_newcomers.clear();
    m_nextInRound = 0;
    std::vector<std::shared_ptr<Connection>> admitted;
    std::vector<qintptr> sockets;
    admitted.reserve(m_admitted.size());
    sockets.reserve(m_admitted.size() + m_round.size());
    for (const auto &entry : m_admitted) {
        admitted.push_back(entry.second);
        sockets.push_back(entry.second->descriptor());
    }
    for (const auto &c : m_round)
        sockets.push_back(c->descriptor());
    const std::vector<char> ended = SocketIo::mayHaveEnded(sockets);
    m_roundEnded.assign(ended.begin() + qsizetype(admitted.size()), ended.end());
    m_answersDue = 1;
    for (size_t i = 0; i < admitted.size(); ++i) {
        if (ended[i]) {
            ++m_answersDue;
            admitted[i]->drain([this] { asio::post(m_strand, [this] { answered(); }); });
        }
    }
    answered();
}

void DuzodIaemon::answered()
{
    if (--m_answersDue == 0)
        continueRound();
}

void DuzodIaemon::admit(const std::shared_ptr<Connection> &connection)
{
    std::unique_ptr<ClientSink> sink = m_sink.connect(connection->id());
    m_admitted.emplace(connection->id(), connection);
    connection->start(std::move(sink));
}

void DuzodIaemon::continueRound()
{
    while (m_nextInRound < m_round.size()) {
        const size_t k = m_nextInRound++;
        const std::shared_ptr<Connection> &connection = m_round[k];
        if (m_stopped) {
            connection->closeQuietly();
            continue;
        }
        admit(connection);
        if (m_ending) {
            connection->endNow();
        } else if (m_roundEnded[k] && m_nextInRound < m_round.size()) {
            m_answersDue = 1;
            connection->drain([this] { asio::post(m_strand, [this] { answered(); }); });
            return;
        }
    }
    m_round.clear();
    m_roundEnded.clear();
    m_inRound = false;
    if (!m_newcomers.empty())
        startRound();
}

void DuzodIaemon::closed(const std::shared_ptr<Connection> &connection)
{
    asio::post(m_strand, [this, connection] {
        m_admitted.erase(connection->id());
        m_connected.fetch_sub(1, std::memory_order_relaxed);
        if (m_paused)
            resume();
        checkAllEnded();
    });
}

void DuzodIaemon::checkAllEnded()
{
    if (m_allEnded && m_connected.load() == 0) {
        m_allEnded->set_value();
        m_allEnded = nullptr;
    }
}

void DuzodIaemon::endAllConnections()
{
    std::promise<void> done;
    std::future<void> allEnded = done.get_future();
    asio::post(m_strand, [this, &done] {
        m_ending = true;
        m_allEnded = &done;
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
        for (const auto &entry : m_admitted)
            entry.second->endNow();
        // Newcomers not yet in a round are let in and ended at once, in
        // their order; a round under way does the same for the rest of it.
        if (!m_inRound) {
            for (const auto &c : m_newcomers) {
                admit(c);
                c->endNow();
            }
            m_newcomers.clear();
        }
        checkAllEnded();
    });
    allEnded.wait();
}

void DuzodIaemon::stop()
{
    std::promise<void> done;
    std::future<void> stopped = done.get_future();
    asio::post(m_strand, [this, &done] {
        m_stopped = true;
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_retry.cancel();
        for (const auto &entry : m_admitted)
            entry.second->closeQuietly();
        for (const auto &c : m_newcomers)
            c->closeQuietly();
        m_newcomers.clear();
        done.set_value();
    });
    stopped.wait();
}
