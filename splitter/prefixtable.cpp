#include "prefixtable.h"

#include <cstring>

namespace {
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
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
