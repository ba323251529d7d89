#include "connection.h"

#include <netinet/tcp.h>

namespace {

// The connection's state as TCP_INFO tells it; -1 when it does not.
int State(SOCKET s)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    return info.tcpi_state;
}

// A reset that came when the end of the stream was already read shows only
// here: recv goes on giving 0.
int PendingError(SOCKET s)
{
    int code = 0;
    socklen_t length = sizeof code;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return 0;
    return code;
}

} // namespace

void AllowQuickRebind(SOCKET s)
{
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool PeerHasEnded(SOCKET s)
{
    int state = State(s);
    return state >= 0 && state != TCP_ESTABLISHED;
}

// A receiver that closed after it met our end acknowledged it with its own:
// the connection went through TIME_WAIT. One whose end came first leaves it
// waiting for ours (CLOSE_WAIT, LAST_ACK) or, ends crossing, in CLOSING.
bool PeerEndedAfterUs(SOCKET s)
{
    if (PendingError(s) != 0) return false;
    int state = State(s);
    return state != TCP_CLOSE_WAIT && state != TCP_LAST_ACK && state != TCP_CLOSING;
}
