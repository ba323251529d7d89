#include "socket_io.h"

#include <cstring>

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

void SetAddress(sockaddr_in& addr, const char* ip, int port)
{
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)(port & 0xFFFF));
    addr.sin_addr.s_addr = inet_addr(ip);
}
