// boxtext TITLE OUTFILE SECONDS: waits up to SECONDS for a message box (a
// dialog of class #32770) titled TITLE and writes its text, in UTF-8 without
// a line end, to OUTFILE. Exit status 0 when a box was found, 1 when none
// came, 2 on a usage or file error. The box itself is left open.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {
std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

// The box's message is its one static control with text (the icon is
// another static control, without).
BOOL CALLBACK findMessage(HWND child, LPARAM found)
{
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (_wcsicmp(className, L"Static") != 0)
        return TRUE;
    const std::wstring text = windowText(child);
    if (text.empty())
        return TRUE;
    *reinterpret_cast<std::wstring *>(found) = text;
    return FALSE;
}
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: boxtext TITLE OUTFILE SECONDS\n");
        return 2;
    }
    const wchar_t *title = argv[1];
    const long tenths = std::wcstol(argv[3], nullptr, 10) * 10;
    HWND box = nullptr;
    for (long i = 0; i <= tenths && !box; ++i) {
        box = FindWindowW(L"#32770", title);
        if (!box)
            Sleep(100);
    }
    if (!box)
        return 1;
    std::wstring message;
    // The box may be shown a moment before its controls have their texts.
    for (int i = 0; i < 50 && message.empty(); ++i) {
        EnumChildWindows(box, findMessage, reinterpret_cast<LPARAM>(&message));
        if (message.empty())
            Sleep(100);
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, message.data(), int(message.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message.data(), int(message.size()), bytes.data(), size, nullptr, nullptr);
    FILE *out = _wfopen(argv[2], L"wb");
    if (!out)
        return 2;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written ? 0 : 2;
}
