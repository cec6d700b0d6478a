#include "descriptorlimit.h"

#include <dirent.h>
#include <sys/resource.h>

namespace DescriptorLimit {

qint64 maximum()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(limit.rlim_cur);
}

qint64 inUse()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    qint64 n = 0;
    while (const dirent *e = ::readdir(dir))
        n += e->d_name[0] == '.' ? 0 : 1;
    ::closedir(dir);
    return n - 1; // the directory's own
}

void raiseToHardLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        return;
    // An unlimited hard limit is more than the kernel hands out; take the
    // most it does take.
    for (rlim_t n = 1u << 20; n > soft; n /= 2) {
        limit.rlim_cur = n;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            return;
    }
}

} // namespace DescriptorLimit
