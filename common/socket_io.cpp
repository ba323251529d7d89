#include "socket_io.h"

#include "protocol.h"

#include <cstring>

namespace {

// 1 when s has bytes or its end to read before the tick clock reaches end, 0
// when the time runs out first, SOCKET_ERROR when select fails.
int WaitReadable(SOCKET s, ULONGLONG end)
{
    ULONGLONG now = GetTickCount64();
    ULONGLONG left = now < end ? end - now : 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = {(long)(left / 1000), (long)(left % 1000 * 1000)};
    return select((int)s + 1, &readable, nullptr, nullptr, &wait);
}

int ReceiveUntil(SOCKET s, char* buffer, int length, int flags, int timeoutMs)
{
    ULONGLONG end = GetTickCount64() + (ULONGLONG)timeoutMs;
    int missing = length;
    char* position = buffer;
    while (missing > 0) {
        if (timeoutMs != NO_TIME_LIMIT) {
            int ready = WaitReadable(s, end);
            if (ready == SOCKET_ERROR) return SOCKET_ERROR;
            if (ready == 0) return TIMED_OUT;
        }
        int got = (int)recv(s, position, missing, flags);
        if (got == SOCKET_ERROR) return SOCKET_ERROR;
        if (got == 0) break;
        missing -= got;
        position += got;
    }
    return length - missing;
}

} // namespace

int ReceiveExact(SOCKET s, char* buffer, int length, int flags)
{
    return ReceiveUntil(s, buffer, length, flags, NO_TIME_LIMIT);
}

int ReceiveExactWithin(SOCKET s, char* buffer, int length, int timeoutMs)
{
    return ReceiveUntil(s, buffer, length, 0, timeoutMs);
}

bool NothingQueued(SOCKET s)
{
    unsigned long queued = 0;
    return ioctlsocket(s, FIONREAD, &queued) == SOCKET_ERROR || queued == 0;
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

// Counts lie in memory as they go on the wire (little-endian only, see
// protocol.h): a count's bytes are the low bytes of the value.
int SendCount(SOCKET s, int64_t count, const CountForm& form, const char* lead, int leadSize)
{
    char bytes[LARGE_MARK_SIZE + sizeof(LargeCount)];
    memcpy(bytes, lead, (size_t)leadSize);
    memcpy(bytes + leadSize, &count, (size_t)form.size);
    return SendExact(s, bytes, leadSize + form.size, 0);
}

int ReceiveCount(SOCKET s, int64_t& count, const CountForm& form, int timeoutMs)
{
    unsigned char bytes[sizeof(LargeCount)] = {};
    int got = ReceiveExactWithin(s, (char*)bytes, form.size, timeoutMs);
    // The sign fills the bytes that a shorter form does not carry.
    memset(bytes + form.size, (bytes[form.size - 1] & 0x80) != 0 ? 0xFF : 0, sizeof bytes - (size_t)form.size);
    memcpy(&count, bytes, sizeof count);
    return got;
}

void SetAddress(sockaddr_in& addr, const char* ip, int port)
{
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)(port & 0xFFFF));
    addr.sin_addr.s_addr = inet_addr(ip);
}
