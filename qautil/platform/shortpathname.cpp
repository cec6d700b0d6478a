#include "qaplatform.h"

#ifdef _WIN32
#include <windows.h>

unsigned long QAPlatform::shortPathName(const char *longPath, char *buffer, unsigned long capacity)
{
    return GetShortPathNameA(longPath, buffer, static_cast<DWORD>(capacity));
}

#else

// File systems here keep no 8.3 aliases, so there is never a short form.
unsigned long QAPlatform::shortPathName(const char *, char *, unsigned long)
{
    return 0;
}

#endif
