/*
 * Makes one thread wait for another through a promise: runThere until posted work has run,
 * startRunning until a new thread has started. The waiting keeps the captured locals alive.
 */
#include "runthere.h"

#include <QObject>
#include <QThread>

#include <future>
#include <mutex>

void runThere(QObject *context, const std::function<void()> &work)
{
    // Work queued to the own thread would never run while that thread waits.
    if (context->thread() == QThread::currentThread()) {
        work();
        return;
    }
    static std::mutex handOver;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        const std::lock_guard<std::mutex> lock(handOver);
        QMetaObject::invokeMethod(
            context,
            [&work, &done] {
                { const std::lock_guard<std::mutex> there(handOver); }
                // Run outside the lock, so work may itself call runThere.
                work();
                done.set_value();
            },
            Qt::QueuedConnection);
    }
    finished.wait();
}

void startRunning(QThread *thread)
{
    std::promise<void> running;
    std::future<void> started = running.get_future();
    const QMetaObject::Connection once = QObject::connect(
        thread, &QThread::started, thread, [&running] { running.set_value(); }, Qt::DirectConnection);
    thread->start();
    started.wait();
    QObject::disconnect(once);
}
