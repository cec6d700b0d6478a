/*
 * Deletes a file by handing name and result straight through.
 */
#include "qaplatform.h"

#ifdef _WIN32
#include <stdio.h>

int QAPlatform::unlinkFile(const char *name)
{
    return _unlink(name);
}

#else
#include <unistd.h>

int QAPlatform::unlinkFile(const char *name)
{
    return ::unlink(name);
}

#endif
