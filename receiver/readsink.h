#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Where one client's bytes go: called on the client's strand only, in the
// order the bytes came.
class ClientSink
{
public:
    virtual ~ClientSink() = default;
    virtual void received(const char *data, qsizetype size) = 0;
    // The client has gone; nothing more comes. applied runs, on any thread,
    // once its end is taken in (its lines written, its record appended).
    virtual void ended(std::function<void()> applied) = 0;
};

// Where the server hands its clients: the receiver side knows nothing of
// what the bytes mean.
class ReadSink
{
public:
    virtual ~ReadSink() = default;
    // A client connects: called on the accepting strand, one at a time, in
    // the order the connects are to take effect; whatever the sink does for
    // it comes after every end handed over before.
    virtual std::unique_ptr<ClientSink> connect(quint64 client) = 0;
    // True when another read may be taken now; otherwise resume runs (on
    // any thread) once it may.
    virtual bool mayRead(std::function<void()> resume) = 0;
    // When mayRead said no: true when a read of only the bytes the client
    // has sent so far (0 or more) may still be taken, because they are few.
    virtual bool mayReadFew(qint64 bytes) = 0;
};
