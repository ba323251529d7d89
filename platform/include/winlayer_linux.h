// Our Linux implementation of the Windows names that the shared code uses:
// Windows Sockets start-up, error codes and ioctlsocket, and the clocks.
// Everything else the shared code calls (socket, bind, send, recv, select,
// printf, ...) is POSIX and spelled the same on both platforms; what differs
// beyond that is an interface of this folder with a source for each platform.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <cstdint>

typedef int SOCKET;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long long ULONGLONG;

#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_SEND SHUT_WR

#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Records the requested version and makes a send to a closed peer fail with
// an error code instead of ending the process, as it does on Windows.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int closesocket(SOCKET s);
// The error code of the last failed socket call on this thread.
int WSAGetLastError();
void WSASetLastError(int code);

// Windows takes the address length as int; POSIX as socklen_t.
inline SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen)
{
    socklen_t len = addrlen != nullptr ? (socklen_t)*addrlen : 0;
    SOCKET c = ::accept(s, addr, addrlen != nullptr ? &len : nullptr);
    if (addrlen != nullptr) *addrlen = (int)len;
    return c;
}

// Windows asks a socket's state with ioctlsocket (FIONREAD: the bytes a
// receive would take at once), its value an unsigned long.
inline int ioctlsocket(SOCKET s, long command, unsigned long* value)
{
    int n = (int)*value;
    int got = ioctl(s, (unsigned long)command, &n);
    *value = (unsigned long)n;
    return got;
}

struct __timeb64 {
    int64_t time;           // seconds since 1970-01-01 UTC
    unsigned short millitm; // milliseconds within that second, 0 to 999
    short timezone;
    short dstflag;
};
// The wall clock to the millisecond.
void _ftime64(__timeb64* now);

// Milliseconds on a clock that only goes forward.
ULONGLONG GetTickCount64();
