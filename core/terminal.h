#pragma once

#include <QtGlobal>

// Standard error as a terminal, for a live status line. One body per
// platform.

// The width of the terminal that standard error writes to, in columns; 0
// when standard error is no terminal (a file, a pipe, the journal).
int standardErrorColumns();

// Writes bytes to standard error only as far as that cannot block: a
// terminal that is stopped (Ctrl-S) loses the text, never the receiver its
// time.
void writeErrorWithoutWaiting(const char *data, qsizetype length);
