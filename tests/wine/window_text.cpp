// What the tests of the Windows build cannot see from Linux, read the way
// Windows shows it, written to standard output in UTF-8:
//   window_text box TITLE        the title and the text of the message box
//                                titled TITLE, a line each; exit code 1
//                                while there is none
//   window_text press TITLE      presses the OK button of that box
//   window_text console PROGRAM  the text on the screen of the console that
//                                the running PROGRAM (such as tugline.exe)
//                                writes to, a line per row, blanks at the end
//                                of a row dropped
//   window_text message CODE     the system's text for the error code; exit
//                                code 1 when it has none
//   window_text codepage         the ANSI code page
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

namespace {

HANDLE output;

// Writes UTF-16 text to standard output as UTF-8.
void Write(const wchar_t* text, int length)
{
    static char bytes[65536];
    int count = WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, (int)sizeof bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(output, bytes, (DWORD)count, &written, nullptr);
}

void WriteLine(const wchar_t* text)
{
    Write(text, (int)wcslen(text));
    Write(L"\n", 1);
}

struct Search {
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter)
{
    Search* search = (Search*)parameter;
    wchar_t text[256];
    wchar_t kind[64];
    GetWindowTextW(window, text, 256);
    GetClassNameW(window, kind, 64);
    // Dialogs are of the class "#32770".
    if (wcscmp(text, search->title) != 0 || wcscmp(kind, L"#32770") != 0) return TRUE;
    search->found = window;
    return FALSE;
}

// The box's text is in a static control with text; the icon's has none.
BOOL CALLBACK FindText(HWND child, LPARAM parameter)
{
    wchar_t kind[64];
    wchar_t text[4096];
    GetClassNameW(child, kind, 64);
    if (_wcsicmp(kind, L"Static") != 0 || GetWindowTextW(child, text, 4096) == 0) return TRUE;
    *(HWND*)parameter = child;
    return FALSE;
}

HWND Box(const wchar_t* title)
{
    Search search{title, nullptr};
    EnumWindows(FindBox, (LPARAM)&search);
    return search.found;
}

int ShowBox(const wchar_t* title)
{
    HWND box = Box(title);
    if (box == nullptr) return 1;
    HWND text = nullptr;
    EnumChildWindows(box, FindText, (LPARAM)&text);
    wchar_t line[4096] = L"";
    GetWindowTextW(box, line, 4096);
    WriteLine(line);
    line[0] = L'\0';
    if (text != nullptr) GetWindowTextW(text, line, 4096);
    WriteLine(line);
    return 0;
}

int PressOk(const wchar_t* title)
{
    HWND box = Box(title);
    if (box == nullptr) return 1;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
}

DWORD ProcessId(const wchar_t* program)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    DWORD id = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, program) == 0) id = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return id;
}

int ShowConsole(const wchar_t* program)
{
    DWORD id = ProcessId(program);
    if (id == 0) return 1;
    FreeConsole();
    if (!AttachConsole(id)) return 1;
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return 1;
    static wchar_t row[4096];
    SHORT width = info.dwSize.X < 4096 ? info.dwSize.X : 4095;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, row, (DWORD)width, COORD{0, y}, &got);
        while (got > 0 && row[got - 1] == L' ') --got;
        row[got] = L'\0';
        WriteLine(row);
    }
    return 0;
}

int ShowMessage(const wchar_t* code)
{
    wchar_t text[4096];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  (DWORD)_wtoi(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 4096,
                                  nullptr);
    if (length == 0) return 1;
    Write(text, (int)length);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Before the console is changed: the test reads this stream.
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc == 3 && wcscmp(argv[1], L"box") == 0) return ShowBox(argv[2]);
    if (argc == 3 && wcscmp(argv[1], L"press") == 0) return PressOk(argv[2]);
    if (argc == 3 && wcscmp(argv[1], L"console") == 0) return ShowConsole(argv[2]);
    if (argc == 3 && wcscmp(argv[1], L"message") == 0) return ShowMessage(argv[2]);
    if (argc == 2 && wcscmp(argv[1], L"codepage") == 0) {
        wchar_t page[16];
        swprintf(page, 16, L"%u", GetACP());
        WriteLine(page);
        return 0;
    }
    return 2;
}
