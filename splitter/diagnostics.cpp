#include "diagnostics.h"

#include "nativefile.h"
#include "runtexts.h"
#include "workqueue.h"

#include <chrono>
#include <cstddef>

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
    // Made for the process's first message, while the application and its
    // translators are there (or at its end, when nothing was said).
    Writer() { RunTexts::prepare(); }

    void say(const QByteArray &message)
    {
        const qint64 size = message.size();
        m_queue.offer(
            { message + '\n', 0, false }, size + 1,
            [this, size](std::size_t waiting, qint64 bytes) {
                return m_streamBlocked ? waiting >= std::size_t(Diagnostics::QueueLimit) : bytes + size > BurstBytes;
            },
            // Told after the last message that was kept, where it was dropped.
            [](Entry &last) { ++last.droppedAfter; });
    }

    bool settle(int timeoutMs) { return m_queue.flush(std::chrono::milliseconds(timeoutMs)); }

    // The end of the process: what the stream takes at once is written, the
    // rest dropped; a writer that does not end in time is left to the exit.
    void finish() { m_queue.stop(std::chrono::milliseconds(EndWaitMs)); }

private:
    struct Entry
    {
        QByteArray text;
        quint64 droppedAfter = 0; // messages dropped after this one, the queue full
        bool written = false;
    };
    using Queue = WorkQueue<Entry, Writer>;
    friend Queue;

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
            m_queue.locked([this] { m_streamBlocked = true; });
            if (m_queue.isStopping())
                return false;
            NativeFile::waitForStandardError(StreamWaitMs);
        }
        return true;
    }

    // On the writer's thread: a message, or what was dropped after a flush
    // or the stop.
    void handle(Queue::Kind kind, Entry &entry, bool)
    {
        entry.written = kind != Queue::Kind::Work || deliver(entry.text);
        if (entry.droppedAfter > 0) {
            entry.written = deliver(RunTexts::messagesDropped(entry.droppedAfter) + '\n');
        }
    }

    void finished(Queue::Kind kind, Entry &entry)
    {
        if (entry.written && (kind == Queue::Kind::Work || entry.droppedAfter > 0))
            m_streamBlocked = false;
    }

    bool m_streamBlocked = false; // the stream took nothing when last tried; under the queue's lock
    Queue m_queue { *this }; // its thread started with the first message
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
