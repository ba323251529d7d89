#include "socket_io.h"

int ReceiveExact(SOCKET s, char* buffer, int length, int flags)
{
    int missing = length;
    char* position = buffer;
    while (missing > 0) {
        int got = (int)recv(s, position, missing, flags);
        if (got == SOCKET_ERROR) return SOCKET_ERROR;
        if (got == 0) break;
        missing -= got;
        position += got;
    }
    return length - missing;
}

int SendExact(SOCKET s, const char* buffer, int length, int flags)
{
    int left = length;
    while (left > 0) {
        int taken = (int)send(s, buffer + (length - left), left, flags);
        if (taken == SOCKET_ERROR) return SOCKET_ERROR;
        left -= taken;
    }
    return length;
}
