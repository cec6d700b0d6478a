#pragma once

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

// The memory that sockets are read into, used again and again: a fresh
// buffer of a megabyte costs a page fault per page on its first read, which
// with many fast clients is more than the read itself. A buffer goes back
// to the pool when its last holder lets go of it, on whatever thread that
// is; only a few idle buffers are kept.
class ReadBuffers : public std::enable_shared_from_this<ReadBuffers>
{
public:
    using Buffer = std::shared_ptr<char>;

    static std::shared_ptr<ReadBuffers> create();
    ReadBuffers(const ReadBuffers &) = delete;
    ReadBuffers &operator=(const ReadBuffers &) = delete;

    // A buffer of size bytes, its contents undefined.
    Buffer take(qsizetype size);

private:
    ReadBuffers() = default;
    void give(char *data, qsizetype size);

    struct Idle
    {
        std::unique_ptr<char[]> data;
        qsizetype size = 0;
    };
    std::mutex m_mutex;
    std::vector<Idle> m_idle;
};
