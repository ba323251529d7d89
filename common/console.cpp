/*
 * Binds the programs' fixed texts and exit codes to the platform console, and holds the paths that
 * end a program early. A start function comes first, since the rest prints through the streams it
 * readies; AnswerArguments then returns or ends the program, through Refuse when the arguments are
 * unknown.
 */
#include "console.h"

#include "exit_codes.h"
#include "platform.h"
#include "texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned long long FLUSH_INTERVAL_MS = 40;

constexpr ConsoleTexts RECEIVER_TEXTS = {TEXTS_IN_UTF8, nullptr};
// The close prompt only where it is shown: a program holds no text that it
// never prints.
constexpr ConsoleTexts SENDER_TEXTS = {TEXTS_IN_UTF8,
                                       CONSOLE_WINDOW_CLOSES_WITH_PROGRAM ? TEXT_CLOSE_PROMPT : nullptr};

// Our text for an error code that the system has no text for; it still gives
// the code.
struct UnknownError {
    explicit UnknownError(int code) { snprintf(text, sizeof text, TEXT_UNKNOWN_ERROR, code); }
    char text[64];
};

} // namespace

void StartReceiverConsole()
{
    if (!OpenReceiverConsole(RECEIVER_TEXTS)) exit(EXIT_REFUSED);
}

void StartSenderConsole()
{
    if (!OpenSenderConsole(SENDER_TEXTS)) exit(EXIT_REFUSED);
}

LiveOutput::LiveOutput() : terminal(OutputIsTerminal()), lastFlush(GetTickCount64()) {}

void LiveOutput::Pulse()
{
    if (!terminal) return;
    unsigned long long now = GetTickCount64();
    // With the last flush at 1000 ms, a call at 1039 returns and one at 1040 flushes; skipped
    // output waits for a later flush.
    if (now - lastFlush < FLUSH_INTERVAL_MS) return;
    FlushOutput();
    lastFlush = now;
}

void Refuse(int code, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Already formatted, so it goes through "%s": a percent sign from an argument must not be read
    // as a format again. Text beyond 1023 characters is cut.
    PrintError("%s", message);
    exit(code);
}

bool AnswerArguments(int argc, char** argv, const char* name, const char* usage, bool takesVerify)
{
    if (argc < 2) return false;
    if (takesVerify && argc == 2 && strcmp(argv[1], VERIFY_OPTION) == 0) return true;
    bool asked = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0);
    // Refuse never returns, so the lines below serve --help and --version alone.
    if (!asked) Refuse(EXIT_REFUSED, "%s %s: %s", name, MOORAGE_VERSION, usage);
    PrintNow("%s %s: %s", name, MOORAGE_VERSION, usage);
    exit(EXIT_DONE);
}

void ShowSocketError(const char* callName)
{
    int code = WSAGetLastError();
    // The temporary UnknownError lives until this call returns, which keeps its text valid
    // throughout.
    ShowErrorLine(callName, code, UnknownError(code).text);
}

void FatalSocketError(const char* callName)
{
    int code = WSAGetLastError();
    ShowErrorBox(callName, code, UnknownError(code).text);
    exit(EXIT_SOCKET_ERROR);
}
