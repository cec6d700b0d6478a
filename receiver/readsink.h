#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Where one client's bytes go: called on the client's loop only, in the
// order the bytes came.
class ClientSink
{
public:
    virtual ~ClientSink() = default;
    // Room for the next read, of *size bytes; null when the client is to
    // wait until bytes of its own are written: resume then runs (on any
    // thread), once, when it may read again.
    virtual char *space(qint64 *size, std::function<void()> resume) = 0;
    // count bytes were read into the last space; 0: the read found none,
    // and the space is not kept while the client waits.
    virtual void received(qint64 count) = 0;
    // The client has gone; nothing more comes. given runs (on any thread)
    // once the end is in line behind everything received, applied once it
    // is taken in (its lines written, its record appended).
    virtual void ended(std::function<void()> given, std::function<void()> applied) = 0;
    // given runs (on any thread) once everything received so far is in line
    // for the rules: a read framed elsewhere (in pieces) may still be under
    // way when received returns.
    virtual void afterGiven(std::function<void()> given) = 0;
    // Its reads take long to frame here: it goes back in line after each.
    virtual bool framesSlowly() const { return false; }
};

// Where the server hands its clients: the receiver side knows nothing of
// what the bytes mean.
class ReadSink
{
public:
    virtual ~ReadSink() = default;
    // A client connects: called on the accepting loop, one at a time, in
    // the order the connects are to take effect; whatever the sink does for
    // it comes after every end given before.
    virtual std::unique_ptr<ClientSink> connect(quint64 client) = 0;
};
