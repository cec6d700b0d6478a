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

} // namespace DescriptorLimit
