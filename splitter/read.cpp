#include "read.h"

#include "backlog.h"
#include "clientframer.h"

namespace {
// Idle framed reads kept for their buffers: enough for a few busy clients.
constexpr size_t KeptReads = 8;
}

Read::Read(Read &&other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr)), m_framed(std::move(other.m_framed)),
      m_client(other.m_client), m_index(other.m_index), m_bytes(std::exchange(other.m_bytes, 0)),
      m_few(other.m_few)
{
}

Read &Read::operator=(Read &&other) noexcept
{
    if (this != &other) {
        giveBack();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_framed = std::move(other.m_framed);
        m_client = other.m_client;
        m_index = other.m_index;
        m_bytes = std::exchange(other.m_bytes, 0);
        m_few = other.m_few;
    }
    return *this;
}

Read::~Read()
{
    giveBack();
}

void Read::giveBack()
{
    if (m_pool && m_framed)
        m_pool->give(std::move(m_framed), m_bytes, m_few);
    m_pool = nullptr;
    m_bytes = 0;
}

bool Read::isEmpty() const
{
    return !m_framed
        || (m_framed->files == 0 && m_framed->lastChannel == FramedRead::Before && !m_framed->anyLine);
}

ReadPool::ReadPool(Backlog *backlog) : m_backlog(backlog) { }

ReadPool::~ReadPool() = default;

Read ReadPool::take(quint64 client, quint64 index, qint64 bytes)
{
    Read read;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle.empty()) {
            read.m_framed = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!read.m_framed)
        read.m_framed = std::make_unique<FramedRead>();
    read.m_pool = this;
    read.m_client = client;
    read.m_index = index;
    read.m_bytes = bytes;
    if (m_backlog && bytes > 0)
        read.m_few = m_backlog->acquireRead(bytes);
    return read;
}

void ReadPool::give(std::unique_ptr<FramedRead> framed, qint64 bytes, bool few)
{
    framed->clear();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < KeptReads)
            m_idle.push_back(std::move(framed));
    }
    // The rest give their memory back here, outside the lock.
    framed.reset();
    if (m_backlog && bytes > 0)
        m_backlog->releaseRead(bytes, few);
}
