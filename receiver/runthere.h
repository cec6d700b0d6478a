#pragma once

#include <functional>

class QObject;
class QThread;

// Runs work on the thread of context, waits for it, and returns once it has
// run. The hand-over goes through a lock of the standard library besides
// Qt's queue, so that ThreadSanitizer, which cannot follow Qt's own locks,
// sees that what the calling thread wrote before is there for the work, and
// what the work wrote is there for the caller afterwards. Runs work at once
// when called on context's thread.
void runThere(QObject *context, const std::function<void()> &work);

// Starts thread and returns once it runs, its event loop's wake-up made,
// so that work posted to it from here on is handed over in a way
// ThreadSanitizer can follow (Qt's own is not).
void startRunning(QThread *thread);
