#include "clientfeed.h"

#include "clientframer.h"
#include "read.h"
#include "sequencer.h"
#include "tracesplitter.h"

ClientFeed::ClientFeed(quint64 client, TraceSplitter &splitter, Sequencer &sequencer, ReadPool &reads)
    : m_client(client), m_framer(splitter.addClient(client)), m_sequencer(sequencer), m_pool(reads)
{
    m_sequencer.connect(client);
}

void ClientFeed::received(const char *data, qsizetype size)
{
    const quint64 index = m_reads++;
    if (m_ended || size <= 0)
        return;
    Read read = m_pool.take(m_client, index, size);
    m_framer->frame(data, data + size, read.framed());
    m_sequencer.apply(std::move(read));
}

void ClientFeed::ended(std::function<void()> applied)
{
    if (m_ended)
        return;
    m_ended = true;
    // The framer stays the splitter's until the close is applied, which
    // ends it (an unfinished line is dropped there).
    m_sequencer.close(m_client, std::move(applied));
}
