#pragma once

#include "readsink.h"

class TraceSplitter;

// Where the server hands its clients in a session: each client's bytes go
// into a feed of its own (ClientFeed).
class SessionSink : public ReadSink
{
public:
    explicit SessionSink(TraceSplitter &splitter) : m_splitter(splitter) { }

    std::unique_ptr<ClientSink> connect(quint64 client) override;

private:
    TraceSplitter &m_splitter;
};
