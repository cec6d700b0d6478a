#include "termination.h"

// Windows sends a GUI program no termination signals: closing the window
// ends it. The watch stays silent.
TerminationWatch::TerminationWatch(QObject *parent) : QObject(parent) { }

TerminationWatch::~TerminationWatch() = default;

void TerminationWatch::pipeReadable() { }
