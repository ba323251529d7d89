#include "console_io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether a sender's answers come from somewhere else than a terminal (a
// file, a pipe): a script runs it, and nobody is there to answer a box.
bool scripted = false;

// Opens each of descriptors 0 to 2 that is closed on the null device. False
// when one cannot be opened.
bool OpenStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

// The system's text for an error code, with a line break, into text; unknown
// for a number that the C library has no name for.
const char* ErrorText(int code, const char* unknown, char* text, int size)
{
    if (strerrorname_np(code) == nullptr) return unknown;
    snprintf(text, (size_t)size, "%s\n", strerror(code));
    return text;
}

// Waits for Enter on the controlling terminal, but only when the user can
// answer the box there: standard error is that terminal (a box that went to a
// file or a pipe is not seen) and the process is in the terminal's foreground
// (a background job that reads the terminal is stopped, and would stand still
// instead of ending).
void WaitForEnter()
{
    if (tcgetpgrp(STDERR_FILENO) != getpgrp()) return;
    int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (tty < 0) return;
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n') {
    }
    close(tty);
}

} // namespace

bool OpenReceiverConsole(const ConsoleTexts&)
{
    if (!OpenStandardStreams()) return false;
    static char outputBuffer[4096];
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    return true;
}

bool OpenSenderConsole(const ConsoleTexts&)
{
    if (!OpenStandardStreams()) return false;
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    scripted = !isatty(STDIN_FILENO);
    return true;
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

void ShowErrorLine(const char* callName, int code, const char* unknown)
{
    char text[256];
    PrintNow("[%s] %s", callName, ErrorText(code, unknown, text, (int)sizeof text));
}

// The box drawn on standard error: its title, its text and an OK button. It
// waits for Enter where the user sees it and can answer it (see
// WaitForEnter), never for a sender run by a script, and otherwise returns
// at once, so that nothing seems to hang.
void ShowErrorBox(const char* callName, int code, const char* unknown)
{
    char text[256];
    fflush(stdout);
    fprintf(stderr, "\n[ %s ]\n%s[ OK ]\n", callName, ErrorText(code, unknown, text, (int)sizeof text));
    fflush(stderr);
    if (!scripted) WaitForEnter();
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
