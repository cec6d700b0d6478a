#include "console.h"

// The standard streams are the process's own already.
void attachStandardStreams() { }

// Standard error is where a POSIX user reads start-up errors.
void showWhereNoConsole(const QString &, const QString &) { }
