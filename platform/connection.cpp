#include "connection.h"

// A linger of no time: closesocket drops what waits unsent and resets.
void CloseAbortively(SOCKET s)
{
    linger now = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&now, sizeof now);
    closesocket(s);
}
