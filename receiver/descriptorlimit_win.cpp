#include "descriptorlimit.h"

#include <windows.h>

namespace DescriptorLimit {

// Sockets and result files are kernel handles here, not C-runtime
// descriptors, and a process may hold some sixteen million handles: there is
// no small limit that accepting would have to stay below.
qint64 maximum()
{
    return -1;
}

qint64 inUse()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return -1;
    return qint64(count);
}

// Nothing to raise: see maximum().
void raiseToHardLimit() { }

} // namespace DescriptorLimit
