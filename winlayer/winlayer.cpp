#include "winlayer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD,
                     va_list*)
{
    const DWORD wanted = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
    if (flags != wanted || buffer == nullptr) return 0;
    // A number the C library has no name for has no text, as on Windows.
    if (strerrorname_np((int)messageId) == nullptr) return 0;
    const char* text = strerror((int)messageId);
    size_t length = strlen(text);
    char* copy = (char*)malloc(length + 2);
    if (copy == nullptr) return 0;
    memcpy(copy, text, length);
    copy[length] = '\n';
    copy[length + 1] = '\0';
    *(LPSTR*)buffer = copy;
    return (DWORD)(length + 1);
}

HLOCAL LocalFree(HLOCAL memory)
{
    free(memory);
    return nullptr;
}

// Waits for Enter on the controlling terminal, but only when the user can
// answer the box there: standard error is that terminal (a box that went to a
// file or a pipe is not seen) and the process is in the terminal's foreground
// (a background job that reads the terminal is stopped, and would stand still
// instead of ending).
static void WaitForEnter()
{
    if (tcgetpgrp(STDERR_FILENO) != getpgrp()) return;
    int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (tty < 0) return;
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n') {
    }
    close(tty);
}

void DrawMessageBox(LPCSTR text, LPCSTR caption)
{
    fflush(stdout);
    fprintf(stderr, "\n[ %s ]\n", caption != nullptr ? caption : "");
    fprintf(stderr, "%s", text != nullptr ? text : "");
    if (text == nullptr || text[0] == '\0' || text[strlen(text) - 1] != '\n') fputc('\n', stderr);
    fprintf(stderr, "[ OK ]\n");
    fflush(stderr);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT)
{
    DrawMessageBox(text, caption);
    WaitForEnter();
    return IDOK;
}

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

int _isatty(int fd) { return isatty(fd); }
