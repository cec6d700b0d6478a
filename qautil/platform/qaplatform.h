#pragma once

#include <cstdio>

// The few Windows and C-runtime calls the utility library depends on. Each
// function keeps the contract of the call it is named after: on Windows it is
// that call, elsewhere a POSIX body gives the same answers.
namespace QAPlatform {

// Temporary directory query (GetTempPathA). When the path and its
// terminating zero fit into capacity bytes they are written to buffer and
// the length of the path is returned; otherwise nothing usable is written
// and the capacity needed, zero included, is returned. 0 on failure.
// POSIX: $TMPDIR when it is set and names a directory, else "/tmp".
unsigned long temporaryPath(unsigned long capacity, char *buffer);

// Short-name query (GetShortPathNameA). Writes the short (8.3) form of
// longPath with its terminating zero to buffer and returns its length when
// it fits into capacity bytes; returns the capacity needed when it does not;
// 0 on failure. POSIX: there are no short names, so it always fails.
unsigned long shortPathName(const char *longPath, char *buffer, unsigned long capacity);

// Wide-name stream open (_wfopen): name and mode as zero-terminated UTF-16.
// Returns the stream, or null with errno set. POSIX: the name is handed to
// fopen in the local 8-bit encoding, the mode in Latin-1.
std::FILE *openStreamWide(const char16_t *name, const char16_t *mode);

// Permission bits for openWide, with the values of the C runtime's
// _S_IREAD and _S_IWRITE.
constexpr int PermissionRead = 0x0100;
constexpr int PermissionWrite = 0x0080;

// Wide-name descriptor open (_wopen): name as zero-terminated UTF-16, open
// flags, and the permission of a file the call creates. Every file is
// readable; without PermissionWrite a created file is read-only. Returns the
// descriptor or -1 with errno set. POSIX: the name goes to open in the local
// 8-bit encoding; a created file gets 0444, or 0666 with PermissionWrite,
// before the umask.
int openWide(const char16_t *name, int flags, int permission);

// File deletion (_unlink) by its 8-bit name. 0 on success, -1 with errno set.
int unlinkFile(const char *name);

} // namespace QAPlatform
