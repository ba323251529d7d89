#include "socket_io.h"

#include "console.h"
#include "texts.h"

#include <cstdlib>
#include <cstring>

namespace {

// The system's text for an error code, or, when the system has none, a text
// of our own that still gives the code. The caller frees *allocated.
const char* ErrorText(int code, LPSTR* allocated, char* fallback, int fallbackSize)
{
    *allocated = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                   (DWORD)code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)allocated, 0,
                   nullptr);
    if (*allocated != nullptr) return *allocated;
    snprintf(fallback, (size_t)fallbackSize, TEXT_UNKNOWN_ERROR, code);
    return fallback;
}

// Windows' texts end with CR LF, and the console stream writes every line
// break as CR LF itself: the text's own CR would come twice.
void DropLineEndCR(char* text)
{
    size_t length = strlen(text);
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') {
        text[length - 2] = '\n';
        text[length - 1] = '\0';
    }
}

} // namespace

void FatalSocketError(const char* callName)
{
    int code = WSAGetLastError();
    LPSTR lpMsgBuf = nullptr;
    char fallback[64];
    const char* text = ErrorText(code, &lpMsgBuf, fallback, (int)sizeof fallback);
    MessageBoxA(nullptr, text, callName, MB_ICONERROR);
    LocalFree(lpMsgBuf);
    exit(-1);
}

void ShowSocketError(const char* callName)
{
    int code = WSAGetLastError();
    LPSTR lpMsgBuf = nullptr;
    char fallback[64];
    const char* text = ErrorText(code, &lpMsgBuf, fallback, (int)sizeof fallback);
    if (lpMsgBuf != nullptr) DropLineEndCR(lpMsgBuf);
    PrintNow("[%s] %s", callName, text);
    LocalFree(lpMsgBuf);
}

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
