#include "prefixtable.h"

#include <cstring>

unsigned char PrefixTableData::channelOfCode[65536];

namespace {
bool g_prefixTableFilled = false;

inline unsigned code(unsigned char first, unsigned char second)
{
    return unsigned(first) << 8 | second;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
}

void fillPrefixTable()
{
    if (g_prefixTableFilled)
        return;
    static const char *const tdfCodes[] = {
        "AC", "BA", "CI", "CS", "DB", "DI", "EA", "ED", "GL", "HS", "ID", "IN", "LE", "LK", "LS", "MC", "ME",
        "MR", "MS", "NI", "NO", "OT", "SA", "SI", "SO", "ST", "SY", "TI", "TM", "TS", "TU", "TX", "US",
    };
    static const char *const tioCodes[] = { "CO", "DC", "DT", "EI", "FT", "NT", "TA", "TB", "TE", "TP" };
    for (const char *c : tdfCodes)
        PrefixTableData::channelOfCode[code(c[0], c[1])] = TDF;
    for (const char *c : tioCodes)
        PrefixTableData::channelOfCode[code(c[0], c[1])] = TIO;
    PrefixTableData::channelOfCode[code('S', 'F')] = SPT;
    g_prefixTableFilled = true;
}

bool isValidRioLine(const char *line, qsizetype length)
{
    // Each shape is a short prefix followed by a digit; whatever follows the
    // digit (line feed included) is accepted.
    if (length >= 15 && std::memcmp(line, "ORBAN Scenaria ", 15) == 0)
        return true;
    if (length < 2)
        return false;
    const char a = line[0];
    const char b = line[1];
    if (a >= 'A' && a <= 'Z')
        return a != 'F' && a != 'P' && a != 'Q' && a != 'S' && a != 'U' && isDigit(b);
    if (a >= 'a' && a <= 'z' && a != 'e' && isDigit(b))
        return true;
    if (length < 3 || !isDigit(line[2]))
        return false;
    switch (a) {
    case 'f': return b == 'b' || b == 't';
    case 'i': return b >= 'c' && b <= 'e';
    case 's': return b == 'd';
    case 't': return b == 'f' || b == 'n';
    default: return false;
    }
}
