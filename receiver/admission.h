#pragma once

#include <asio/any_io_executor.hpp>

#include <QtGlobal>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class Connection;
class ReadSink;

// Lets the accepted connections in, in rounds, so that a client whose end
// had arrived when another was accepted is ended before the newcomer
// connects, for any number of clients: before newcomers are let in, every
// client already in whose end may have come takes what its socket holds
// (on its own loop, all at once); then the newcomers connect in accept
// order, and one whose own end may have come takes what its socket holds
// before the next connects. The system is asked once per round which ends
// have come, so a crowd arriving at once costs a few rounds, not one per
// client. Nobody blocks meanwhile, and clients still open are not waited
// for. Everything here runs on one executor (the accepting loop).
class Admission
{
public:
    Admission(asio::any_io_executor executor, ReadSink &sink);
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    // A connection was accepted.
    void arrived(std::shared_ptr<Connection> connection);
    // A connection's socket is closed.
    void gone(quint64 id);
    // Connections accepted and not yet gone.
    int count() const { return int(m_admitted.size() + m_round.size() - m_nextInRound + m_newcomers.size()); }

    // Ends every connection as if its client had closed it, after it took
    // what its socket holds; newcomers still waiting are let in and ended in
    // their order. allEnded runs here once every one is gone.
    void endAll(std::function<void()> allEnded);
    // Closes every connection without ending it.
    void stopAll();

private:
    void startRound();
    void continueRound();
    void answered();
    void admit(const std::shared_ptr<Connection> &connection);
    void checkAllEnded();

    asio::any_io_executor m_executor;
    ReadSink &m_sink;
    std::unordered_map<quint64, std::shared_ptr<Connection>> m_admitted;
    std::vector<std::shared_ptr<Connection>> m_newcomers; // accepted, waiting for the next round
    std::vector<std::shared_ptr<Connection>> m_round; // being let in, in their order
    std::vector<char> m_roundEnded; // of m_round: may have ended already
    size_t m_nextInRound = 0;
    bool m_inRound = false;
    int m_answersDue = 0;
    bool m_ending = false;
    bool m_stopped = false;
    std::function<void()> m_allEnded;
};
