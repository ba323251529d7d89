#include "console.h"

#include "error_text.h"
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

// Whether a sender's answers come from somewhere else than a terminal (a
// file, a pipe): a script runs it, and nobody is there to answer a box.
bool scripted = false;

// Opens each of descriptors 0 to 2 that is closed on the null device.
void OpenStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) exit(1);
    }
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
    scripted = !isatty(STDIN_FILENO);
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
    if (scripted) {
        DrawMessageBox(text, callName);
    } else {
        MessageBoxA(nullptr, text, callName, MB_ICONERROR);
    }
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
