#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <mutex>

// Puts back in order what several threads finish out of order: each piece
// of work draws a ticket where the order is known (ticket), and hands its
// last step in when it is ready (done); the last steps run one at a time,
// in ticket order, on whichever thread hands in the one whose turn it is.
// Nobody waits for a turn: a step handed in early is run by the thread that
// completes the steps before it.
class ReadOrder
{
public:
    using Step = std::function<void()>;

    quint64 ticket();
    void done(quint64 ticket, Step step);

private:
    std::mutex m_mutex;
    quint64 m_nextTicket = 0;
    quint64 m_nextTurn = 0;
    bool m_running = false;
    std::map<quint64, Step> m_waiting;
};
