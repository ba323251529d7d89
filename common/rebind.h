// How the receiver's sockets begin and end beyond the plain calls: a
// restarted receiver binds its port again at once, and a connection given up
// on ends so that no sender can take it for an orderly end.
#pragma once

#include "platform.h"

// Linux keeps a closed port in TIME_WAIT otherwise, and its SO_REUSEADDR
// still refuses a second listener. On Windows the same option would let two
// receivers share the port, so nothing is set there.
void AllowQuickRebind(SOCKET s);

// Closes the connection with a reset instead of an orderly end. A sender
// reads an orderly end that comes after its own as "all taken", and a
// receiver that has read the whole body may still fail to store it; the
// reset makes its next receive, or its check of the end, fail instead. The
// same calls on both systems (one source for both).
void CloseAbortively(SOCKET s);
