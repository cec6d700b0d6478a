#pragma once

#include <QtGlobal>

// Writes bytes to standard output only as far as that cannot block: a reader
// that does not keep up (or never reads) loses the text, never the receiver
// its time. The descriptor may be shared with other processes, so it stays
// blocking. One body per platform.
void writeOutputWithoutWaiting(const char *data, qsizetype length);
