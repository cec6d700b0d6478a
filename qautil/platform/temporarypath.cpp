/*
 * Finds the temporary directory and reports its length, or the capacity needed, so a caller can
 * ask first and allocate afterwards.
 */
#include "qaplatform.h"

#ifdef _WIN32
#include <windows.h>

unsigned long QAPlatform::temporaryPath(unsigned long capacity, char *buffer)
{
    return GetTempPathA(static_cast<DWORD>(capacity), buffer);
}

#else
#include <QByteArray>

#include <cstring>
#include <sys/stat.h>

unsigned long QAPlatform::temporaryPath(unsigned long capacity, char *buffer)
{
    // qgetenv takes Qt's environment lock, unlike a bare getenv.
    const QByteArray fromEnvironment = qgetenv("TMPDIR");
    struct stat status {};
    const bool usable = !fromEnvironment.isEmpty()
            && ::stat(fromEnvironment.constData(), &status) == 0 && S_ISDIR(status.st_mode);
    const QByteArray answer = usable ? fromEnvironment : QByteArray("/tmp");

    const auto length = static_cast<unsigned long>(answer.size());
    // For "/tmp" the length is 4: capacity 5 fits and returns 4, capacity 4 returns 5 and leaves
    // buffer untouched.
    if (buffer == nullptr || length + 1 > capacity)
        return length + 1;
    std::memcpy(buffer, answer.constData(), length + 1);
    return length;
}

#endif
