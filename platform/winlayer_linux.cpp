#include "winlayer_linux.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (data == nullptr) return EFAULT;
    memset(data, 0, sizeof *data);
    data->wVersion = versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    strcpy(data->szDescription, "POSIX sockets");
    strcpy(data->szSystemStatus, "Running");
    // Windows reports a send to a closed connection as an error; here it would
    // raise SIGPIPE and end the program instead.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

int WSACleanup() { return 0; }

int closesocket(SOCKET s) { return close(s); }

int WSAGetLastError() { return errno; }

void WSASetLastError(int code) { errno = code; }

void _ftime64(__timeb64* now)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now->time = (int64_t)ts.tv_sec;
    now->millitm = (unsigned short)(ts.tv_nsec / 1000000);
    now->timezone = 0;
    now->dstflag = 0;
}

ULONGLONG GetTickCount64()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (ULONGLONG)ts.tv_sec * 1000u + (ULONGLONG)(ts.tv_nsec / 1000000);
}
