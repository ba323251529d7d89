// Our Linux implementation of the Windows interfaces that the programs call:
// Windows Sockets start-up and error codes, the system's error texts, the
// error message box, the _ftime64 clock, ioctlsocket and a few run-time
// library names.
// Everything else the programs use (socket, bind, send, recv, select,
// printf, ...) is POSIX and spelled the same on both platforms.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

typedef int SOCKET;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HWND;
typedef void* HLOCAL;
typedef unsigned long long ULONGLONG;

#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_SEND SHUT_WR

#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))
#define LOBYTE(w) ((BYTE)((w) & 0xff))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xff))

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

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((((WORD)(sub)) << 10) | (WORD)(primary))

// With FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, stores in
// *(LPSTR*)buffer a newly allocated text for the error number, ending with a
// line break, and returns its length. Returns 0 and stores nothing when the
// system has no text for the number or the flags ask for anything else.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, va_list* arguments);
// Frees a text from FormatMessageA; returns null.
HLOCAL LocalFree(HLOCAL memory);

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define IDOK 1

// Draws the box on standard error: its title, its text and an OK button.
// Waits for Enter when standard error is the controlling terminal, where the
// user sees the box; otherwise (no terminal, or the box went to a file or a
// pipe) it returns at once, so that nothing seems to hang. Returns IDOK.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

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

inline int _fileno(FILE* stream) { return fileno(stream); }
int _isatty(int fd);
