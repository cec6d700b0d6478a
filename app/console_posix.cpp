#include "console.h"

// The standard streams are the process's own already.
void attachStandardStreams() { }
