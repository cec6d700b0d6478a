#include "duzodiaemon.h"

#include "descriptorlimit.h"
#include "runthere.h"
#include "socketio.h"
#include "socketreader.h"

#include <QThread>
#include <QTimer>

namespace {
// Descriptors kept free for the result and status files: accepting stops
// short of the limit, so the lines of the clients already connected can
// still be written when the crowd is larger than the process may hold.
constexpr qint64 DescriptorReserve = 16;
// Below this many descriptors in use (a rough count), nobody counts exactly.
constexpr qint64 DescriptorSlack = 64;

// How long to wait before accepting again when the process is out of
// descriptors; a closing client resumes accepting at once.
constexpr int AcceptRetryInterval = 250; // ms
// The most one read takes. Large reads cost the fewest calls and wake-ups
// per byte; with many clients each one's reads get smaller, so that all the
// socket buffers together stay within ReadBudget however many there are.
constexpr qint64 MaxReadChunk = 1024 * 1024;
constexpr qint64 MinReadChunk = 64 * 1024;
constexpr qint64 ReadBudget = 8 * 1024 * 1024;
// The connections waiting to be accepted that the system keeps (it caps it
// at its own limit, somaxconn).
constexpr int ListenBacklog = 1024;
// Up to this many clients connected, a new one waits until what they sent
// before is taken.
constexpr int CatchUpClients = 16;
}

qint64 DuzodIaemon::readChunk() const
{
    const qint64 share = ReadBudget / qMax<qint64>(1, m_connected.load(std::memory_order_relaxed));
    return qBound(MinReadChunk, share & ~qint64(4095), MaxReadChunk);
}

DuzodIaemon::DuzodIaemon(QObject *parent, int port, int receivingThreads, const QHostAddress &address)
    : QTcpServer(parent), m_buffers(ReadBuffers::create())
{
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(AcceptRetryInterval);
    connect(m_resumeTimer, &QTimer::timeout, this, &DuzodIaemon::resumeAfterFailure);
    connect(this, &QTcpServer::acceptError, this, &DuzodIaemon::acceptFailed);
    m_maxPending = maxPendingConnections();
    // A crowd of clients must not run out of descriptors at a soft limit
    // far below what the process may have.
    DescriptorLimit::raiseToHardLimit();

    m_readers.push_back(new SocketReader(this));
    m_readers.front()->setParent(this);
    for (int i = 1; i < receivingThreads; ++i) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("receiving %1").arg(i));
        auto *reader = new SocketReader(this);
        reader->moveToThread(thread);
        startRunning(thread);
        m_readers.push_back(reader);
        m_readerThreads.push_back(thread);
    }

    // Clients the system keeps waiting while accepting pauses (or a burst
    // arrives): past this queue it drops their handshakes and even their
    // closes, which it then sees only on a retransmission seconds later.
    setListenBacklogSize(ListenBacklog);
    listenOn(address, quint16(port & 0xFFFF));
}

// The address given alone; with none, dual-stack on every local address,
// and IPv4 alone on a host without IPv6. A failure leaves its reason in
// serverError() and errorString().
bool DuzodIaemon::listenOn(const QHostAddress &address, quint16 port)
{
    if (!address.isNull())
        return listen(address, port);
    return listen(QHostAddress::Any, port) || listen(QHostAddress::AnyIPv4, port);
}

DuzodIaemon::~DuzodIaemon()
{
    // Each reader's sockets go in its own thread, then the thread, which
    // ends its own loop (nobody else touches its wake-up as it goes).
    for (size_t i = 1; i < m_readers.size(); ++i) {
        SocketReader *reader = m_readers[i];
        runThere(reader, [reader] {
            reader->closeAll();
            QThread::currentThread()->quit();
        });
        m_readerThreads[i - 1]->wait();
        delete reader;
        delete m_readerThreads[i - 1];
    }
    m_readers.front()->closeAll();
}

void DuzodIaemon::setBacklog(std::atomic<qint64> *pending, std::atomic<bool> *starved, qint64 limit)
{
    m_pending = pending;
    m_starved = starved;
    m_backlogLimit = limit;
}

void DuzodIaemon::incomingConnection(qintptr socketDescriptor)
{
    if (!SocketIo::setNonBlocking(socketDescriptor)) {
        SocketIo::close(socketDescriptor);
        return;
    }
    const quint64 client = ++m_lastClient;
    // What the clients already connected sent, and their closes, is taken
    // before this one connects, as by one thread reading everything in the
    // order it happened: a run that follows another finds the last one's
    // lines before its own and that run ended (its stale files go). With
    // a crowd connected at once there is no such order to keep, and the
    // crowd's buffers would be too much to take past the backlog.
    const int others = m_connected.fetch_add(1);
    if (others > 0 && others <= CatchUpClients) {
        for (SocketReader *reader : m_readers)
            runThere(reader, [reader] { reader->catchUp(); });
    }
    emit newConnect(client);
    // Shared out in turn: each receiving thread gets as many connections.
    m_readers[size_t(client % m_readers.size())]->adopt(client, socketDescriptor);
    if (descriptorsLow())
        acceptFailed();
}

bool DuzodIaemon::descriptorsLow() const
{
    const qint64 max = DescriptorLimit::maximum();
    if (max < 0 || qint64(m_connected.load()) + DescriptorSlack + DescriptorReserve < max)
        return false;
    const qint64 open = DescriptorLimit::inUse();
    return open >= 0 && open + DescriptorReserve >= max;
}

// True when the other side has enough to do: reading stops until it says
// resumeReading. The flag is raised before the second look, so a backlog
// that drains meanwhile is seen by one side or the other. It is never
// lowered here: another receiving thread may just have stopped on it, and
// a resume nobody needed costs nothing.
bool DuzodIaemon::backlogFull()
{
    if (!m_pending || m_pending->load() < m_backlogLimit)
        return false;
    m_starved->store(true);
    return m_pending->load() >= m_backlogLimit;
}

void DuzodIaemon::handOver(quint64 client, const QByteArray &bytes, const ReadBuffers::Buffer &holder)
{
    if (m_pending)
        m_pending->fetch_add(bytes.size());
    emit traceChunk(client, bytes, holder);
}

void DuzodIaemon::ended(quint64 client)
{
    emit endConnect(client);
}

void DuzodIaemon::closed()
{
    m_connected.fetch_sub(1);
    if (m_acceptPaused.load())
        // By name: nothing of the call is made in this thread's code for the
        // other to read, past Qt's queue (see runthere.h).
        QMetaObject::invokeMethod(this, "resumeAfterFailure", Qt::QueuedConnection);
}

void DuzodIaemon::resumeReading()
{
    for (SocketReader *reader : m_readers)
        QMetaObject::invokeMethod(reader, "resumeReading", Qt::AutoConnection);
}

void DuzodIaemon::endAllConnections()
{
    for (SocketReader *reader : m_readers)
        runThere(reader, [reader] { reader->endAllConnections(); });
}

void DuzodIaemon::acceptFailed()
{
    // Out of descriptors, or close to it: accepting pauses (the listening
    // socket would otherwise wake the loop without end) and resumes a little
    // later. Qt reports an accept error only when the socket engine had no
    // error before, so the reserve, not the error, is what mostly stops here.
    pauseAccepting();
    // Qt goes on taking every waiting client in the read that paused;
    // allowing no pending connection ends that loop at its next turn.
    setMaxPendingConnections(0);
    m_acceptPaused.store(true);
    m_resumeTimer->start();
}

void DuzodIaemon::resumeAfterFailure()
{
    if (!m_acceptPaused.load())
        return;
    m_resumeTimer->stop();
    if (descriptorsLow()) {
        m_resumeTimer->start();
        return;
    }
    m_acceptPaused.store(false);
    setMaxPendingConnections(m_maxPending);
    resumeAccepting();
}
