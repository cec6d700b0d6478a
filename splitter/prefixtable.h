#pragma once

#include "resultchannel.h"

#include <QByteArray>

// Line classification by the first two bytes of a line.

namespace PrefixTableData {
// The two-byte codes of the tools; every other code is a testing result.
inline constexpr char tdfCodes[][3] = {
    "AC", "BA", "CI", "CS", "DB", "DI", "EA", "ED", "GL", "HS", "ID", "IN", "LE", "LK", "LS", "MC", "ME",
    "MR", "MS", "NI", "NO", "OT", "SA", "SI", "SO", "ST", "SY", "TI", "TM", "TS", "TU", "TX", "US",
};
inline constexpr char tioCodes[][3] = { "CO", "DC", "DT", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };
inline constexpr char sptCodes[][3] = { "SF" };

// Indexed by (first byte << 8 | second byte); RIO (0) for unknown codes.
struct Table
{
    unsigned char channelOfCode[65536] = {};
};

constexpr unsigned code(char first, char second)
{
    return unsigned(static_cast<unsigned char>(first)) << 8 | static_cast<unsigned char>(second);
}

constexpr Table makeTable()
{
    Table t;
    for (const auto &c : tdfCodes)
        t.channelOfCode[code(c[0], c[1])] = TDF;
    for (const auto &c : tioCodes)
        t.channelOfCode[code(c[0], c[1])] = TIO;
    for (const auto &c : sptCodes)
        t.channelOfCode[code(c[0], c[1])] = SPT;
    return t;
}

// Built by the compiler: there is nothing to fill at start-up.
inline constexpr Table table = makeTable();
} // namespace PrefixTableData

// The channel of a line: the channel of its two-byte code, RIO when the
// code is unknown. A one-byte line has a zero second byte.
inline ResultChannel lineChannel(const char *line, qsizetype length)
{
    if (length <= 0)
        return RIO;
    const unsigned first = static_cast<unsigned char>(line[0]);
    const unsigned second = length > 1 ? static_cast<unsigned char>(line[1]) : 0u;
    return static_cast<ResultChannel>(PrefixTableData::table.channelOfCode[first << 8 | second]);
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
