#include "terminal.h"

#include <windows.h>

int standardErrorColumns()
{
    // Only a console has a screen buffer; a file or a pipe has none.
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(err, &info))
        return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

void writeErrorWithoutWaiting(const char *data, qsizetype length)
{
    // Called for a console only, which never blocks a write.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(err, data, DWORD(length), &written, nullptr);
}
