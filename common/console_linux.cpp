#include "console.h"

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

// The C library's text for an error number; null for a number it has no
// name for, which has no text of its own.
const char* SystemText(int code)
{
    return strerrorname_np(code) != nullptr ? strerror(code) : nullptr;
}

// Waits for Enter on the controlling terminal, but only when the box is shown
// on it (standard error is that terminal): a box that went to a file or a
// pipe is not seen, and its wait would look like a hang.
void WaitForEnter()
{
    if (tcgetpgrp(STDERR_FILENO) < 0) return;
    int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (tty < 0) return;
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n') {
    }
    close(tty);
}

// The message box, drawn on standard error: its title, its text and an OK
// button.
void ShowBox(const char* title, const char* text)
{
    fflush(stdout);
    fprintf(stderr, "\n[ %s ]\n", title);
    fprintf(stderr, "%s", text);
    if (text[0] == '\0' || text[strlen(text) - 1] != '\n') fputc('\n', stderr);
    fprintf(stderr, "[ OK ]\n");
    fflush(stderr);
    WaitForEnter();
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
    int code = errno;
    const char* text = SystemText(code);
    if (text != nullptr) {
        PrintNow("[%s] %s\n", callName, text);
    } else {
        PrintNow("[%s] " TEXT_UNKNOWN_ERROR, callName, code);
    }
}

void FatalSocketError(const char* callName)
{
    int code = errno;
    const char* system = SystemText(code);
    char text[256];
    if (system != nullptr) {
        snprintf(text, sizeof text, "%s\n", system);
    } else {
        snprintf(text, sizeof text, TEXT_UNKNOWN_ERROR, code);
    }
    ShowBox(callName, text);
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
    return isatty(STDOUT_FILENO) != 0;
}
