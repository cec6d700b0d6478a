#include "standardoutput.h"

#include <cstdio>

#include <windows.h>

void writeOutputWithoutWaiting(const char *data, qsizetype length)
{
    // A pipe whose reader does not keep up would block the write; Windows
    // tells no free space of a pipe, so a pipe that still holds unread bytes
    // from an earlier text is taken as full. Files and consoles never block.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    if (::GetFileType(out) == FILE_TYPE_PIPE) {
        DWORD waiting = 0;
        if (::PeekNamedPipe(out, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)
            return;
    }
    DWORD written = 0;
    ::WriteFile(out, data, DWORD(length), &written, nullptr);
}
