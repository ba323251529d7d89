// What the programs show and read on their console: the platform's console
// (console_io.h) with the programs' own texts, the socket error reports, the
// refusals and the usage line.
#pragma once

#include "console_io.h"

// Run first in main: the console of console_io.h, opened with our texts. The
// program ends with EXIT_REFUSED when a closed standard stream cannot be
// opened.
void StartReceiverConsole();
void StartSenderConsole();

// A refusal: the message as PrintError prints it, then the program ends with
// the exit code (exit_codes.h).
[[noreturn]] __attribute__((format(printf, 2, 3))) void Refuse(int code, const char* format, ...);

// The senders' one option: the checked form for a file of any size.
constexpr char VERIFY_OPTION[] = "--verify";

// Run right after the console is started. Without arguments it returns
// false, and with VERIFY_OPTION alone, for a program that takesVerify, true:
// the programs take their answers on standard input. With any other, it
// prints one line, the program's name, its version and usage, and ends the
// program: EXIT_DONE for --help and --version, EXIT_REFUSED with the line on
// standard error for anything else.
bool AnswerArguments(int argc, char** argv, const char* name, const char* usage, bool takesVerify);

// Prints "[call name] system text" on standard output at once and returns.
// Call it right after the failed call.
void ShowSocketError(const char* callName);
// Shows the last socket error in a message box titled with the call's name,
// then ends the program with EXIT_SOCKET_ERROR. Call it right after the
// failed call. A sender whose answers come from no terminal or console (a
// file, a pipe) is run by a script, and nobody is there to answer a box: on
// Linux the box is drawn and does not wait; on Windows the title and text go
// to standard error as the "[%s] %s" line instead, as they do wherever a box
// cannot be shown (console_io.h).
[[noreturn]] void FatalSocketError(const char* callName);

// Shows output that must be seen as it happens (the senders' dots) on a
// terminal, at most every few tens of milliseconds; into a pipe or a file it
// leaves the output to the stream's own buffering.
class LiveOutput {
public:
    LiveOutput();
    void Pulse();

private:
    bool terminal;
    unsigned long long lastFlush;
};
