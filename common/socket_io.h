// Reporting socket failures, and moving an exact number of bytes.
#pragma once

#include "platform.h"

// Shows the last socket error in a message box titled with the call's name,
// then ends the program with exit code -1. Call it right after the failed call.
[[noreturn]] void FatalSocketError(const char* callName);

// Prints "[call name] system text" on standard output and returns.
// Call it right after the failed call.
void ShowSocketError(const char* callName);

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
