#include "admission.h"

#include "connection.h"
#include "readsink.h"
#include "socketio.h"

#include <asio/post.hpp>

Admission::Admission(asio::any_io_executor executor, ReadSink &sink) : m_executor(std::move(executor)), m_sink(sink)
{
}

void Admission::arrived(std::shared_ptr<Connection> connection)
{
    if (m_stopped) {
        connection->closeQuietly();
        return;
    }
    m_newcomers.push_back(std::move(connection));
    if (!m_inRound)
        startRound();
}

void Admission::startRound()
{
    m_inRound = true;
    m_round.swap(m_newcomers);
    m_newcomers.clear();
    m_nextInRound = 0;
    std::vector<std::shared_ptr<Connection>> admitted;
    std::vector<qintptr> sockets;
    admitted.reserve(m_admitted.size());
    sockets.reserve(m_admitted.size() + m_round.size());
    for (const auto &entry : m_admitted) {
        admitted.push_back(entry.second);
        sockets.push_back(entry.second->descriptor());
    }
    for (const auto &c : m_round)
        sockets.push_back(c->descriptor());
    const std::vector<char> ended = SocketIo::mayHaveEnded(sockets);
    m_roundEnded.assign(ended.begin() + qsizetype(admitted.size()), ended.end());
    m_answersDue = 1;
    for (size_t i = 0; i < admitted.size(); ++i) {
        if (ended[i]) {
            ++m_answersDue;
            admitted[i]->drain([this] { asio::post(m_executor, [this] { answered(); }); });
        }
    }
    answered();
}

void Admission::answered()
{
    if (--m_answersDue == 0)
        continueRound();
}

void Admission::admit(const std::shared_ptr<Connection> &connection)
{
    std::unique_ptr<ClientSink> sink = m_sink.connect(connection->id());
    m_admitted.emplace(connection->id(), connection);
    connection->start(std::move(sink));
}

void Admission::continueRound()
{
    while (m_nextInRound < m_round.size()) {
        const size_t k = m_nextInRound++;
        const std::shared_ptr<Connection> connection = m_round[k];
        if (m_stopped) {
            connection->closeQuietly();
            continue;
        }
        admit(connection);
        if (m_ending) {
            connection->endNow();
        } else if (m_roundEnded[k] && m_nextInRound < m_round.size()) {
            m_answersDue = 1;
            connection->drain([this] { asio::post(m_executor, [this] { answered(); }); });
            return;
        }
    }
    m_round.clear();
    m_roundEnded.clear();
    m_nextInRound = 0;
    m_inRound = false;
    if (!m_newcomers.empty())
        startRound();
    else
        checkAllEnded();
}

void Admission::gone(quint64 id)
{
    m_admitted.erase(id);
    checkAllEnded();
}

void Admission::checkAllEnded()
{
    if (m_allEnded && count() == 0)
        std::exchange(m_allEnded, nullptr)();
}

void Admission::endAll(std::function<void()> allEnded)
{
    m_ending = true;
    m_allEnded = std::move(allEnded);
    for (const auto &entry : m_admitted)
        entry.second->endNow();
    // Newcomers not yet in a round are let in and ended at once, in their
    // order; a round under way does the same for the rest of it.
    if (!m_inRound) {
        for (const auto &c : m_newcomers) {
            admit(c);
            c->endNow();
        }
        m_newcomers.clear();
    }
    checkAllEnded();
}

void Admission::stopAll()
{
    m_stopped = true;
    for (const auto &entry : m_admitted)
        entry.second->closeQuietly();
    for (const auto &c : m_newcomers)
        c->closeQuietly();
    m_newcomers.clear();
}
