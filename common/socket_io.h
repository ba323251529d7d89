// Moving an exact number of bytes, and the address that bind and connect take.
#pragma once

#include "platform.h"

// Receives exactly length bytes into buffer, never taking more out of the
// stream. Returns length; fewer (0 too) when the peer closed first; or
// SOCKET_ERROR when a recv failed.
int ReceiveExact(SOCKET s, char* buffer, int length, int flags);

// Sends all length bytes, continuing after a send that took only part of them.
// Returns length, or SOCKET_ERROR when a send failed.
int SendExact(SOCKET s, const char* buffer, int length, int flags);

// Sets addr to the IPv4 address ip (dotted decimal) and the port, as bind
// and connect take them.
void SetAddress(sockaddr_in& addr, const char* ip, int port);
