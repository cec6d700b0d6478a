#pragma once

#include <QtGlobal>

// How close the process is to its limit of open descriptors (files and
// sockets), one body per platform.
namespace DescriptorLimit {

// The most descriptors the process may hold, -1 when there is no such limit.
qint64 maximum();

// The descriptors the process holds now, -1 when it cannot tell.
qint64 inUse();

// Lets the process hold as many descriptors as it may: the soft limit is
// raised to the hard one, where there are such limits.
void raiseToHardLimit();

} // namespace DescriptorLimit
