#pragma once

#include <functional>

class QObject;

// Runs work on the thread of context, waits for it, and returns once it has
// run. The hand-over goes through a lock of the standard library besides
// Qt's queue, so that ThreadSanitizer, which cannot follow Qt's own locks,
// sees that what the calling thread wrote before is there for the work, and
// what the work wrote is there for the caller afterwards. Runs work at once
// when called on context's thread.
void runThere(QObject *context, const std::function<void()> &work);
