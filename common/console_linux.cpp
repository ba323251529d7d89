#include "console.h"

#include "platform.h"
#include "texts.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens each of descriptors 0 to 2 that is closed on the null device.
void OpenStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) exit(1);
    }
}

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

} // namespace

void StartReceiverConsole()
{
    OpenStandardStreams();
    static char outputBuffer[4096];
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
}

void StartSenderConsole()
{
    OpenStandardStreams();
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
}

void Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void PrintNow(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

void FlushOutput()
{
    fflush(stdout);
}

void PrintError(const char* format, ...)
{
    fflush(stdout);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void PrintFileError(const char* prefix)
{
    int code = errno;
    fflush(stdout);
    errno = code;
    perror(prefix);
}

void ShowSocketError(const char* callName)
{
    int code = WSAGetLastError();
    LPSTR lpMsgBuf = nullptr;
    char fallback[64];
    const char* text = ErrorText(code, &lpMsgBuf, fallback, (int)sizeof fallback);
    PrintNow("[%s] %s", callName, text);
    LocalFree(lpMsgBuf);
}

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

int ReadInput()
{
    return getchar();
}

void UnreadInput(int c)
{
    ungetc(c, stdin);
}

bool OutputIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}
