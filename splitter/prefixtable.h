#pragma once

#include "resultchannel.h"

#include <QByteArray>

// Line classification by the first two bytes of a line.

// Fills the process-wide prefix table once; later calls do nothing.
void fillPrefixTable();

// The channel of a line: the channel of its two-byte code, RIO when the
// code is unknown. A one-byte line has a zero second byte.
ResultChannel lineChannel(const char *line, qsizetype length);
inline ResultChannel lineChannel(const QByteArray &line)
{
    return lineChannel(line.constData(), line.size());
}

// True when a RIO line has one of the shapes the testing tool writes.
bool isValidRioLine(const char *line, qsizetype length);
inline bool isValidRioLine(const QByteArray &line)
{
    return isValidRioLine(line.constData(), line.size());
}
