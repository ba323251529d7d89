// Moving an exact number of bytes, the counts of the protocol, and the
// address that bind and connect take.
#pragma once

#include "platform.h"

#include <cstdint>

// A count's form (protocol.h).
struct CountForm;

// Receives exactly length bytes into buffer, never taking more out of the
// stream. Returns length; fewer (0 too) when the peer closed first; or
// SOCKET_ERROR when a recv failed.
int ReceiveExact(SOCKET s, char* buffer, int length, int flags);

// What a receive with a time limit returns when the time ran out first.
constexpr int TIMED_OUT = -2;
// No time limit: a receive waits as long as the peer keeps the connection.
constexpr int NO_TIME_LIMIT = -1;

// ReceiveExact within timeoutMs in all (none when it is NO_TIME_LIMIT):
// TIMED_OUT when the time passed before the length bytes came.
int ReceiveExactWithin(SOCKET s, char* buffer, int length, int timeoutMs);

// Whether a receive on s would find no byte waiting (also when the system
// cannot tell).
bool NothingQueued(SOCKET s);

// Sends all length bytes, continuing after a send that took only part of them.
// Returns length, or SOCKET_ERROR when a send failed.
int SendExact(SOCKET s, const char* buffer, int length, int flags);

// Sends count as a count of the form (its low bytes, least significant
// first), behind lead (at most LARGE_MARK_SIZE bytes) in the same send.
// Returns as SendExact.
int SendCount(SOCKET s, int64_t count, const CountForm& form, const char* lead = "", int leadSize = 0);
// Receives a count of the form into count, as ReceiveExactWithin returns; a
// classic count's sign is kept.
int ReceiveCount(SOCKET s, int64_t& count, const CountForm& form, int timeoutMs);

// Sets addr to the IPv4 address ip (dotted decimal) and the port, as bind
// and connect take them.
void SetAddress(sockaddr_in& addr, const char* ip, int port);
