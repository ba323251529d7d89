// The connection as the system knows it: the receiver's listening socket
// bound again at once after a restart, a connection given up on ended so that
// no sender can take it for an orderly end, and what a sender can learn of
// how the receiver ended the connection.
#pragma once

#include "platform.h"

// Lets a restarted receiver bind its port again at once. Linux keeps a closed
// port in TIME_WAIT otherwise, and its SO_REUSEADDR still refuses a second
// listener. On Windows the same option would let two receivers share the
// port, so nothing is set there.
void AllowQuickRebind(SOCKET s);

// Closes the connection with a reset instead of an orderly end. A sender
// reads an orderly end that comes after its own as "all taken", and a
// receiver that has read the whole body may still fail to store it; the
// reset makes its next receive, or its check of the end, fail instead. The
// same calls on both systems (one source for both, connection.cpp).
void CloseAbortively(SOCKET s);

// The receiver sends nothing after the held size (one that does speaks
// something else, which the sender's wait finds), and ends its side only
// after it has met the end of the body, unless it gives up (then it closes
// with the body unread, which the system answers with a reset). So an end of
// the receiver's side that comes before the sender's own, or a reset, means
// it did not take the whole body.

// Asked before the sender ends its sending side: whether the receiver's
// close or reset has come already.
bool PeerHasEnded(SOCKET s);

// Asked once the end of the stream has been read, after the sender ended its
// side: whether the receiver closed in order after it met that end. True
// where the system cannot tell.
bool PeerEndedAfterUs(SOCKET s);
