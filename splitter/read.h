#pragma once

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

class Backlog;
struct FramedRead;
class ReadPool;

// One read of one client, framed: the lines it completed, per file, and
// what the rules need to know of them. It moves from the client's strand to
// the sequencer and owns its buffers all the way; when it goes (its lines
// written, or dropped unapplied), its buffers return to the pool and its
// bytes leave the backlog.
class Read
{
public:
    Read() = default;
    Read(Read &&other) noexcept;
    Read &operator=(Read &&other) noexcept;
    ~Read();

    quint64 client() const { return m_client; }
    // Which of the client's reads this is, counted from 0.
    quint64 index() const { return m_index; }
    // The bytes received that it was framed from.
    qint64 bytes() const { return m_bytes; }
    FramedRead &framed() { return *m_framed; }
    // Nothing for the rules: no line and no block end, so nothing shared
    // changes (a piece of a long line, bytes between blocks).
    bool isEmpty() const;

private:
    friend class ReadPool;
    void giveBack();

    ReadPool *m_pool = nullptr;
    std::unique_ptr<FramedRead> m_framed;
    quint64 m_client = 0;
    quint64 m_index = 0;
    qint64 m_bytes = 0;
    bool m_few = false; // its bytes count among the backlog's few
};

// The framed reads' buffers, used again and again (a few idle ones are
// kept), and the backlog their bytes count against. It outlives every Read
// taken from it.
class ReadPool
{
public:
    // backlog may be null: nothing is counted.
    explicit ReadPool(Backlog *backlog = nullptr);
    ~ReadPool();
    ReadPool(const ReadPool &) = delete;
    ReadPool &operator=(const ReadPool &) = delete;

    // A cleared read, the client's read number index, for bytes received
    // bytes (counted in the backlog until the read goes).
    Read take(quint64 client, quint64 index, qint64 bytes);
    Backlog *backlog() const { return m_backlog; }

private:
    friend class Read;
    void give(std::unique_ptr<FramedRead> framed, qint64 bytes, bool few);

    Backlog *m_backlog;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<FramedRead>> m_idle;
};
