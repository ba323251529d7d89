// The Windows console. Where a standard stream is a console, text goes out as
// UTF-16 through WriteConsoleW, converted from the program's own code page,
// so that it reads right whatever code page the console uses (which is the
// user's and stays as it is). Where it is a pipe, a file or NUL, the C
// run-time writes the program's own bytes with CR LF, as scripts and logs
// expect.
#include "console_io.h"

#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

// Room for a message: a text of ours with a file name in it. A longer one
// is formatted again at its own length, never cut.
constexpr int MESSAGE_SIZE = 1024;
// A console's text held until it is flushed: whole messages, or pieces of a
// longer one that end at whole characters, so that no write splits one.
constexpr int PENDING_SIZE = 4096;

// One output stream, and the one way text goes out on it: on a console as
// UTF-16 through WriteConsoleW, from the text held; into a pipe, a file or
// NUL through the C run-time's stream (its buffer holds the text there).
struct Sink {
    // The stream's console; null when it is none.
    HANDLE console;
    FILE* stream;
    char pending[PENDING_SIZE];
    int length;
};

struct ConsoleState {
    ConsoleTexts texts;
    Sink output;
    Sink error;
    // Whether the line that the answers are read from has bytes left.
    bool lineOpen;
    // Whether the program ends after a message box, whose button the user
    // has pressed already.
    bool boxShown;
    // Whether a sender's answers come from no console (a file, a pipe): a
    // script or an unattended task runs it, and nobody is there to click a
    // box.
    bool scripted;
};
ConsoleState state;

// The stream's console; null when the stream is a pipe, a file or a device
// such as NUL (which are character devices too, so the file type cannot tell).
HANDLE ConsoleOf(DWORD stream)
{
    HANDLE handle = GetStdHandle(stream);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

void NoteConsoles(const ConsoleTexts& texts)
{
    state.texts = texts;
    state.output.console = ConsoleOf(STD_OUTPUT_HANDLE);
    state.output.stream = stdout;
    state.error.console = ConsoleOf(STD_ERROR_HANDLE);
    state.error.stream = stderr;
}

// The code page of our texts.
UINT TextCodePage()
{
    return state.texts.utf8 ? CP_UTF8 : 949;
}

// Converts length bytes of our text into UTF-16 at wide, which has room for
// 2 * length characters, each line break as CR LF as the C run-time writes
// it. The text between line breaks is converted a run at a time: a name
// ending in the first byte of a two-byte character would otherwise take the
// line break after it as its second. What does not convert shows as the
// code page's replacement mark. Returns the number of characters.
int Widen(const char* text, int length, WCHAR* wide)
{
    int count = 0;
    int start = 0;
    for (int at = 0; at <= length; ++at) {
        if (at < length && text[at] != '\n') continue;
        if (at > start) {
            count += MultiByteToWideChar(TextCodePage(), 0, text + start, at - start, wide + count,
                                         2 * length - count);
        }
        if (at < length) {
            wide[count++] = L'\r';
            wide[count++] = L'\n';
        }
        start = at + 1;
    }
    return count;
}

// Writes length bytes of our text (at most PENDING_SIZE) to the console in
// one call.
void WriteText(HANDLE console, const char* text, int length)
{
    static WCHAR wide[2 * PENDING_SIZE];
    DWORD written = 0;
    WriteConsoleW(console, wide, (DWORD)Widen(text, length, wide), &written, nullptr);
}

// How many bytes of text, which is longer than room, make whole characters
// within room: a CP949 lead byte takes the byte after it (not a line break,
// see Widen), a UTF-8 character its continuation bytes.
int WholeCharacters(const char* text, int room)
{
    int at = 0;
    for (;;) {
        int next = at + 1;
        if (state.texts.utf8) {
            while (((unsigned char)text[next] & 0xC0) == 0x80) ++next;
        } else if ((unsigned char)text[at] >= 0x81 && text[next] != '\0' && text[next] != '\n') {
            ++next;
        }
        if (next > room) return at;
        at = next;
    }
}

// Sends what the sink holds on.
void Flush(Sink& sink)
{
    if (sink.console == nullptr) {
        fflush(sink.stream);
        return;
    }
    if (sink.length == 0) return;
    WriteText(sink.console, sink.pending, sink.length);
    sink.length = 0;
}

// Adds a message to what the sink holds; what it held goes out first when
// the message does not fit beside it, a message longer than the room in
// pieces of whole characters.
void Put(Sink& sink, const char* message)
{
    if (sink.console == nullptr) {
        fputs(message, sink.stream);
        return;
    }
    int length = (int)strlen(message);
    if (sink.length + length > PENDING_SIZE) Flush(sink);
    while (length > PENDING_SIZE) {
        int piece = WholeCharacters(message, PENDING_SIZE);
        WriteText(sink.console, message, piece);
        message += piece;
        length -= piece;
    }
    memcpy(sink.pending + sink.length, message, (size_t)length);
    sink.length += length;
}

// A formatted message into the sink, whole.
void Emit(Sink& sink, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char message[MESSAGE_SIZE];
    int length = vsnprintf(message, sizeof message, format, args);
    if (length >= MESSAGE_SIZE) {
        // On the stack, at its length: no heap for our own texts.
        char* whole = static_cast<char*>(alloca((size_t)length + 1));
        vsnprintf(whole, (size_t)length + 1, format, again);
        Put(sink, whole);
    } else if (length >= 0) {
        Put(sink, message);
    }
    va_end(again);
}

// A formatted message into the sink, whole, and the sink flushed.
__attribute__((format(printf, 2, 3))) void EmitNow(Sink& sink, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(sink, format, args);
    va_end(args);
    Flush(sink);
}

// The system's UTF-16 text for an error code into text (room characters),
// or, when the system has none, unknown. Returns its length; the text ends
// with its NUL.
int ErrorTextW(int code, const char* unknown, WCHAR* text, int room)
{
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  (DWORD)code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                  (DWORD)room, nullptr);
    if (length > 0) return (int)length;
    int count = Widen(unknown, (int)strlen(unknown), text);
    text[count] = L'\0';
    return count;
}

// Windows' texts end with CR LF, and the C run-time's text mode writes every
// line break as CR LF itself: the text's own CR would come twice.
void DropLineEndCR(char* text)
{
    size_t length = strlen(text);
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') {
        text[length - 2] = '\n';
        text[length - 1] = '\0';
    }
}

// The socket error line as bytes: the call and the system's text in the ANSI
// code page, or unknown.
void PrintSocketErrorBytes(Sink& sink, const char* callName, int code, const char* unknown)
{
    LPSTR lpMsgBuf = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&lpMsgBuf, 0, nullptr);
    if (lpMsgBuf != nullptr) DropLineEndCR(lpMsgBuf);
    EmitNow(sink, "[%s] %s", callName, lpMsgBuf != nullptr ? lpMsgBuf : unknown);
    LocalFree(lpMsgBuf);
}

// The socket error line on the console: the call and the system's UTF-16
// text, in one write.
void WriteSocketErrorLine(Sink& sink, const char* callName, int code, const char* unknown)
{
    WCHAR line[MESSAGE_SIZE];
    char head[64];
    int headLength = snprintf(head, sizeof head, "[%s] ", callName);
    if (headLength >= (int)sizeof head) headLength = (int)sizeof head - 1;
    int length = Widen(head, headLength, line);
    length += ErrorTextW(code, unknown, line + length, MESSAGE_SIZE - length);
    Flush(sink);
    DWORD written = 0;
    WriteConsoleW(sink.console, line, (DWORD)length, &written, nullptr);
}

// On a console the system's text goes as UTF-16, as the system gives it;
// elsewhere as its bytes in the ANSI code page, as scripts and logs expect.
void PutSocketErrorLine(Sink& sink, const char* callName, int code, const char* unknown)
{
    if (sink.console != nullptr) {
        WriteSocketErrorLine(sink, callName, code, unknown);
    } else {
        PrintSocketErrorBytes(sink, callName, code, unknown);
    }
}

// A box that nobody can click, or that cannot be shown (no display), gives
// its title and text as the socket error line on standard error instead:
// the reason must not be lost.
bool ShowBox(const char* callName, int code, const char* unknown)
{
    if (!state.scripted) {
        WCHAR title[64];
        title[Widen(callName, (int)strnlen(callName, 31), title)] = L'\0';
        WCHAR text[MESSAGE_SIZE];
        ErrorTextW(code, unknown, text, MESSAGE_SIZE);
        // A button's number; a failure gives 0, and -1 under wine without
        // a display.
        if (MessageBoxW(nullptr, text, title, MB_ICONERROR) > 0) return true;
    }
    PutSocketErrorLine(state.error, callName, code, unknown);
    return false;
}

void SkipLine()
{
    int c = getchar();
    while (c != EOF && c != '\n') c = getchar();
}

// At the end of a sender in a console window of its own: its window would
// close with the program, before the last lines can be read.
void WaitBeforeClosing()
{
    if (state.boxShown) return;
    FlushOutput();
    // What is left of the line the last answer came from, its line break
    // at least, must not end the wait.
    if (state.lineOpen) SkipLine();
    PrintNow("%s", state.texts.closePrompt);
    SkipLine();
}

// Whether the console is the program's alone and all three streams are on
// it: a window that the file manager opened for the program, which closes
// when it ends. Started from a command prompt or a script, or with a stream
// redirected, the program shares the console or its output goes elsewhere.
bool OwnsConsoleWindow()
{
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    return ConsoleOf(STD_INPUT_HANDLE) != nullptr && state.output.console != nullptr &&
           state.error.console != nullptr;
}

} // namespace

// Windows needs no descriptor opened: its sockets are no run-time
// descriptors, and the run-time keeps 0 to 2 for the console even when the
// program has none.
bool OpenReceiverConsole(const ConsoleTexts& texts)
{
    static char outputBuffer[4096];
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    NoteConsoles(texts);
    return true;
}

bool OpenSenderConsole(const ConsoleTexts& texts)
{
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    NoteConsoles(texts);
    state.scripted = ConsoleOf(STD_INPUT_HANDLE) == nullptr;
    atexit(FlushOutput);
    // Registered last, so run first at the end.
    if (OwnsConsoleWindow()) atexit(WaitBeforeClosing);
    return true;
}

void Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(state.output, format, args);
    va_end(args);
}

void PrintNow(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(state.output, format, args);
    va_end(args);
    Flush(state.output);
}

void FlushOutput() { Flush(state.output); }

void PrintError(const char* format, ...)
{
    Flush(state.output);
    va_list args;
    va_start(args, format);
    Emit(state.error, format, args);
    va_end(args);
    Flush(state.error);
}

void PrintFileError(const char* prefix)
{
    PrintError("%s: %s\n", prefix, strerror(errno));
}

void ShowErrorLine(const char* callName, int code, const char* unknown)
{
    PutSocketErrorLine(state.output, callName, code, unknown);
}

// Title and text in UTF-16, so that the box reads right whatever the ANSI
// code page is. A window of its own still waits at the end when no box was
// clicked: its text would close with it.
void ShowErrorBox(const char* callName, int code, const char* unknown)
{
    FlushOutput();
    state.boxShown = ShowBox(callName, code, unknown);
}

int ReadInput()
{
    int c = getchar();
    state.lineOpen = c != EOF && c != '\n';
    return c;
}

void UnreadInput(int c)
{
    ungetc(c, stdin);
    state.lineOpen = true;
}

bool OutputIsTerminal()
{
    return state.output.console != nullptr;
}
