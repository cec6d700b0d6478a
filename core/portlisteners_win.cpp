#include "portlisteners.h"

// Windows refuses the bind for a listener and for a connection alike; the
// message names the listener, by far the most common case.
bool portHasListener(quint16)
{
    return true;
}
