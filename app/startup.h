#pragma once

#include <QStringList>

class QCoreApplication;

// Points every closed standard stream (descriptors 0, 1, 2) at /dev/null, so
// that no later descriptor (a socket, a result file) gets one of those
// numbers and receives text meant for a standard stream. Call it first.
void provideStandardStreams();

// A write to a pipe nobody reads or past the file-size limit fails with an
// error the caller handles, instead of ending the process.
void ignoreWriteSignals();

// Keeps the memory allocator to a few pools shared by every thread: each
// thread of the event loop that frames reads would otherwise get a pool of
// its own, with tens of MiB of address space reserved for it, which a
// process under an address-space limit runs out of.
void limitAllocatorPools();

// Picks the offscreen platform when no display is there and no platform
// was chosen, so the receiver runs on servers without a display.
void chooseDefaultPlatform(int argc, char **argv);

// When the X11 platform is going to be used, checks that its display can be
// reached; ends the process with a message and exit status 1 otherwise
// (Qt itself would abort). With displayOptional (a command line that asks
// only for the usage or the version, or holds an option error) an
// unreachable display is no error: the offscreen platform is chosen, and
// the text goes to the standard streams. The check's connection stays open
// until releaseDisplayCheck, to be called once Qt has its own.
void requireReachableDisplay(int argc, char **argv, bool displayOptional);
void releaseDisplayCheck();

// Gives Qt its per-user runtime folder when the session has none.
void provideRuntimeDir();

// Installs the translation file of each prefix for the current locale from
// $ZIVOVIVI/lib/locale; ends the process when that directory is not there.
// The message goes to standard error; with boxWhereNoConsole, where that
// reaches nobody (a Windows program started from Explorer), it is also
// shown in a box (see showWhereNoConsole). Each message is followed by a
// line that says what value to give ZIVOVIVI. With installationOptional (a
// command line that only asks for the usage or the version) a missing tree
// is no error: the texts stay untranslated.
void loadTranslations(QCoreApplication &app, const QStringList &prefixes, bool boxWhereNoConsole,
                      bool installationOptional = false);
