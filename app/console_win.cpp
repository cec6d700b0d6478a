#include "console.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {
// Whether standard error reaches a console, a pipe or a file.
bool g_errorReachesSomeone = false;

bool usable(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}

void attachStandardStreams()
{
    const bool out = usable(STD_OUTPUT_HANDLE);
    const bool err = usable(STD_ERROR_HANDLE);
    g_errorReachesSomeone = err;
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Started from a command prompt: write where its user reads.
        if (!out)
            (void)std::freopen("CONOUT$", "w", stdout);
        if (!err)
            g_errorReachesSomeone = std::freopen("CONOUT$", "w", stderr) != nullptr;
    }
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}

namespace {
// Whether the process's window station has a screen: a service's has none,
// and a box there would wait for a click that never comes.
bool interactive()
{
    USEROBJECTFLAGS flags = {};
    const HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
}

void showWhereNoConsole(const QString &title, const QString &text)
{
    if (g_errorReachesSomeone || !interactive())
        return;
    // No window of ours exists yet: the box comes to the front by itself.
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()),
        reinterpret_cast<const wchar_t *>(title.utf16()), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
