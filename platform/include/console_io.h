// The console as the system gives it: messages on standard output and
// standard error, the answers read from standard input, and the socket
// error's line and box. Each platform has its own source behind this one
// interface. The texts come in the programs' code page; the console adds no
// words of its own but the ones it is given at start.
#pragma once

// What the console needs to know of the programs' texts.
struct ConsoleTexts {
    // Whether the texts are UTF-8 (else CP949).
    bool utf8;
    // The last line of a sender in a console window of its own, where
    // CONSOLE_WINDOW_CLOSES_WITH_PROGRAM (platform.h); null elsewhere.
    const char* closePrompt;
};

// Run first in main. A program started with a standard stream closed would
// get its first socket or file on that descriptor, and text meant for the
// console would go onto a connection or into a stored file: a closed stream
// is opened on the null device first; false when there is none to open.
// Standard output is then fully buffered: the receiver prints every message
// with PrintNow; a sender buffers its dots, which are flushed as they must be
// seen. On Windows a sender whose console window was made for it alone
// (started from the file manager) waits for Enter at its end, so that its
// last lines can be read before the window closes.
bool OpenReceiverConsole(const ConsoleTexts& texts);
bool OpenSenderConsole(const ConsoleTexts& texts);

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

// The socket error's two forms, for the error code: the system's text, or
// unknown (ours, ending with a line break) when the system has none for it.
// The line: "[call name] text" on standard output at once.
void ShowErrorLine(const char* callName, int code, const char* unknown);
// The box, titled with the call's name, after what standard output holds;
// returns once the user has closed it. A sender whose answers come from no
// terminal or console (a file, a pipe) is run by a script, and nobody is
// there to answer a box: on Linux it is drawn on standard error and does not
// wait (nor does it in a background job); on Windows its title and text go to
// standard error as the line does, as they do wherever a box cannot be shown.
void ShowErrorBox(const char* callName, int code, const char* unknown);

// getchar and ungetc on standard input: every answer a sender reads comes
// through here.
int ReadInput();
void UnreadInput(int c);

// Whether standard output is a terminal (a console) that someone watches.
bool OutputIsTerminal();
