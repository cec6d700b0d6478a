// Start-up steps that depend on the system: Windows bodies.
#include "startup.h"

#include "console.h"

// A Windows GUI program starts without a console; its standard handles are
// taken from its parent, or from the parent's console, here.
void provideStandardStreams()
{
    attachStandardStreams();
}

// Windows has neither SIGPIPE nor SIGXFSZ: a failing write returns its error.
void ignoreWriteSignals() { }

void limitAllocatorPools() { }

// A Windows desktop is always there: the windows platform, unless another
// was chosen (the tests under Wine choose offscreen).
void chooseDefaultPlatform(int, char **) { }

// The windows platform needs no display server.
void requireReachableDisplay(int, char **, bool) { }

void releaseDisplayCheck() { }

// Qt keeps no runtime folder of its own on Windows.
void provideRuntimeDir() { }
