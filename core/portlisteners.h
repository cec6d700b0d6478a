#pragma once

#include <QtGlobal>

// Whether a port that could not be bound because it is in use is held by a
// listening socket (another server), rather than only by connections (a
// client's own port). True when the system does not tell. One body per
// platform.
bool portHasListener(quint16 port);
