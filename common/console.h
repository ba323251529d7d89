// What the programs show and read on their console: messages on standard
// output and standard error, the socket error line and box, the senders'
// answers. Each platform has its own source behind this one interface.
#pragma once

// Run first in main. A program started with a standard stream closed would
// get its first socket or file on that descriptor, and text meant for the
// console would go onto a connection or into a stored file: a closed stream
// is opened on the null device first (without one the program ends with
// exit code 1). Standard output is then fully buffered: the receiver prints
// every message with PrintNow; a sender buffers its dots, which LiveOutput
// shows. On Windows a sender whose console window was made for it alone
// (started from the file manager) waits for Enter at its end, so that its
// last lines can be read before the window closes.
void StartReceiverConsole();
void StartSenderConsole();

// printf on standard output, left in the buffer.
__attribute__((format(printf, 1, 2))) void Print(const char* format, ...);
// printf, then the message goes to the system at once, in one write. An
// unbuffered stream would let the C library write a message in pieces
// (mingw's printf writes byte by byte, splitting CP949 characters), and a
// message left in the buffer would be lost when the program is stopped from
// outside.
__attribute__((format(printf, 1, 2))) void PrintNow(const char* format, ...);
// Writes what standard output holds.
void FlushOutput();

// printf on standard error, after what standard output holds, so that the
// two streams keep their order on one console.
__attribute__((format(printf, 1, 2))) void PrintError(const char* format, ...);
// perror: "prefix: the system's text for errno" on standard error, after
// what standard output holds.
void PrintFileError(const char* prefix);

// A sender's refusal: the message as PrintError prints it, then the program
// ends with exit code (1 when nothing can be sent, -1 for an answer of the
// receiver that cannot be used).
[[noreturn]] __attribute__((format(printf, 2, 3))) void Refuse(int code, const char* format, ...);
// The same with the file error line of PrintFileError, and exit code 1.
[[noreturn]] void RefuseFile(const char* prefix);

// Run right after the console is started. Without arguments it returns: the
// programs take their answers on standard input. With any, it prints one
// line, the program's name, its version and usage, and ends the program:
// exit code 0 for --help and --version, 1 with the line on standard error
// for anything else.
void AnswerArguments(int argc, char** argv, const char* name, const char* usage);

// Prints "[call name] system text" on standard output at once and returns.
// Call it right after the failed call.
void ShowSocketError(const char* callName);
// Shows the last socket error in a message box titled with the call's name,
// then ends the program with exit code -1. Call it right after the failed call.
// A sender whose answers come from no terminal or console (a file, a pipe) is
// run by a script, and nobody is there to answer a box: on Linux the box is
// drawn and does not wait; on Windows the title and text go to standard error
// as the "[%s] %s" line instead, as they do wherever a box cannot be shown.
[[noreturn]] void FatalSocketError(const char* callName);

// getchar and ungetc on standard input: every answer a sender reads comes
// through here.
int ReadInput();
void UnreadInput(int c);

// Whether standard output is a terminal (a console) that someone watches.
bool OutputIsTerminal();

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
