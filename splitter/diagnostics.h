#pragma once

#include <QByteArray>

// The receiver's messages on standard error, from any thread, without ever
// waiting for the stream: a message goes into a bounded queue and one writer
// thread of its own writes it. While the stream takes no output (a pipe
// nobody reads), the writer waits for it alone; once the queue holds
// QueueLimit messages, the messages that follow are counted and dropped, and
// when the stream takes output again one line after the queued ones says how
// many were dropped. While the stream takes output, a burst is kept whole
// (up to 16 MiB of text). A stream that is gone (closed, its reader went
// away) loses the messages.
class Diagnostics
{
public:
    // Queues one message; the line feed is added here. Never waits for the
    // stream, whoever calls it.
    static void say(const QByteArray &message);

    // Waits at most timeoutMs until every message said so far is written
    // (or dropped); true when none is left. For tests and the end of a run.
    static bool settle(int timeoutMs);

    // How many messages the queue holds, while the stream takes no output,
    // before it drops them.
    static constexpr int QueueLimit = 256;
};
