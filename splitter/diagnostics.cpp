#include "diagnostics.h"

#include "nativefile.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
// How long the writer waits for a stream that takes nothing before it
// looks again (and at the end of the process, whether it is to stop).
constexpr int StreamWaitMs = 100;
// How long the end of the process waits for the last messages.
constexpr int EndWaitMs = 2000;
// While the stream takes output, a burst of messages (a crowd of clients
// ending at once) is kept up to this many bytes of text, however many
// messages that is; only a stream that takes nothing makes them drop.
constexpr qsizetype BurstBytes = 16 * 1024 * 1024;

class Writer
{
public:
    void say(const QByteArray &message)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
            const bool full = m_streamBlocked ? m_queue.size() >= size_t(Diagnostics::QueueLimit)
                                              : m_queuedBytes + message.size() > BurstBytes;
            if (full && !m_queue.empty()) {
                // Told after the last message that was kept, where it was dropped.
                ++m_queue.back().droppedAfter;
                return;
            }
            m_queue.push_back({ message + '\n', 0 });
            m_queuedBytes += message.size() + 1;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_work.notify_one();
    }

    bool settle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_queue.empty() && !m_busy; });
    }

    // The end of the process: what the stream takes at once is written, the
    // rest dropped; a writer that does not end in time is left to the exit.
    void finish()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (!m_thread.joinable())
            return;
        m_work.notify_one();
        const bool ended = m_idle.wait_for(lock, std::chrono::milliseconds(EndWaitMs), [this] { return m_ended; });
        lock.unlock();
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    struct Entry
    {
        QByteArray text;
        quint64 droppedAfter = 0; // messages dropped after this one, the queue full
    };

    // Writes all of text, waiting for the stream as long as it takes nothing
    // (at the end of the process, not at all). False when it was not written.
    bool deliver(const QByteArray &text)
    {
        qint64 done = 0;
        while (done < text.size()) {
            const qint64 n = NativeFile::writeStandardError(text.constData() + done, text.size() - done);
            if (n < 0)
                return false;
            if (n > 0) {
                done += n;
                continue;
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_streamBlocked = true;
                if (m_stopping)
                    return false;
            }
            NativeFile::waitForStandardError(StreamWaitMs);
        }
        return true;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_work.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                break;
            Entry entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= entry.text.size();
            m_busy = true;
            lock.unlock();
            bool written = deliver(entry.text);
            if (entry.droppedAfter > 0) {
                written = deliver("duzodi: " + QByteArray::number(entry.droppedAfter)
                                  + " more messages were dropped: standard error took no output\n");
            }
            lock.lock();
            if (written)
                m_streamBlocked = false;
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
        m_ended = true;
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    qsizetype m_queuedBytes = 0;
    bool m_streamBlocked = false; // the stream took nothing when last tried
    bool m_busy = false;
    bool m_stopping = false;
    bool m_ended = false;
    std::thread m_thread; // started with the first message
};

// Never destroyed: a writer still inside a write at the end of the process
// may go on using it until the process is gone.
Writer &writer()
{
    static Writer *const instance = new Writer;
    return *instance;
}

// Messages said shortly before the process ends still reach the stream.
struct EndOfProcess
{
    ~EndOfProcess() { writer().finish(); }
} endOfProcess;
}

void Diagnostics::say(const QByteArray &message)
{
    writer().say(message);
}

bool Diagnostics::settle(int timeoutMs)
{
    return writer().settle(timeoutMs);
}
