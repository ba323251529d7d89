// SIO_TCP_INFO comes with Windows 10 1703; the headers show it only to
// programs built for that version.
#define NTDDI_VERSION 0x0A000003
#include "connection.h"

#include <mstcpip.h>

namespace {

// The connection's state as SIO_TCP_INFO tells it; -1 where the system does
// not (before Windows 10 1703, and under wine).
int State(SOCKET s)
{
    TCP_INFO_v0 info{};
    DWORD version = 0;
    DWORD length = 0;
    if (WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &length, nullptr,
                 nullptr) == SOCKET_ERROR) {
        return -1;
    }
    return length >= sizeof info.State ? (int)info.State : -1;
}

// Whether a receive would not block.
bool Readable(SOCKET s)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval now{0, 0};
    return select(0, &set, nullptr, nullptr, &now) == 1;
}

// Whether the receiver's close or a reset waits to be read: the connection
// is readable and holds no byte. Bytes that it sent are no end; they are left
// for the sender's wait, which tells them, as on Linux.
bool EndWaiting(SOCKET s)
{
    if (!Readable(s)) return false;
    char byte;
    return recv(s, &byte, 1, MSG_PEEK) <= 0;
}

} // namespace

void AllowQuickRebind(SOCKET) {}

bool PeerHasEnded(SOCKET s)
{
    int state = State(s);
    if (state < 0) return EndWaiting(s);
    return state != TCPSTATE_ESTABLISHED;
}

bool PeerEndedAfterUs(SOCKET s)
{
    int state = State(s);
    return state != TCPSTATE_CLOSE_WAIT && state != TCPSTATE_LAST_ACK && state != TCPSTATE_CLOSING;
}
