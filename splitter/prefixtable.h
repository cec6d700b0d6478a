#pragma once

#include "resultchannel.h"

#include <QByteArray>

// Line classification by the first two bytes of a line.

// Fills the process-wide prefix table once; later calls do nothing.
void fillPrefixTable();

namespace PrefixTableData {
// Indexed by (first byte << 8 | second byte); RIO (0) for unknown codes.
extern unsigned char channelOfCode[65536];
}

// The channel of a line: the channel of its two-byte code, RIO when the
// code is unknown. A one-byte line has a zero second byte.
inline ResultChannel lineChannel(const char *line, qsizetype length)
{
    if (length <= 0)
        return RIO;
    const unsigned first = static_cast<unsigned char>(line[0]);
    const unsigned second = length > 1 ? static_cast<unsigned char>(line[1]) : 0u;
    return static_cast<ResultChannel>(PrefixTableData::channelOfCode[first << 8 | second]);
}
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
