// The two builds the tests drive: the Linux programs, and the Windows .exe
// files under wine. Wine's sockets live in the wineserver's network
// namespace, so the Windows programs run in the session that the ctest
// fixture makes (tests/wine/session.sh): a network namespace of its own with
// a wineserver in it for a wine prefix, and an X display for the message
// boxes. A test enters that namespace and uses its 127.0.0.1:9000.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace harness {

struct Build {
    const char* name; // as the names of the tests show it
    bool windows;
    // How long one of its programs may take to start and connect, or to end
    // a small transfer: wine starts slowly and runs slower.
    int waitMs;
};
inline constexpr Build LINUX_BUILD{"Linux", false, 20000};
inline constexpr Build WINDOWS_BUILD{"Windows", true, 60000};
// Wine needs a while for its first start; a transfer under it is slower too.
inline constexpr int WINE_START_MS = 30000;
inline constexpr int WINE_TRANSFER_MS = 60000;
void PrintTo(const Build& build, std::ostream* os);

// The command that runs a program of the build: the Linux program, or the
// .exe under wine in the session, through env, so that the pid we hold is
// the program's own.
std::vector<std::string> Command(const Build& build, const std::string& name);
// A UTF-8 text in the build's console form: this Linux build's code page, or
// CP949, which the Windows build always writes.
std::string ConsoleOf(const Build& build, const std::string& utf8);
// A text with LF line ends as the build writes it: CR LF on Windows.
std::string LineEndsOf(const Build& build, const std::string& text);

// The session's state directory (the fixture hands it over in
// MOORAGE_WINE_STATE) and X display, such as ":0"; "" without a session.
std::string WineStateDir();
std::string WineDisplay();
// The ids of the X windows on the session's display whose name matches the
// pattern (a regular expression, as xdotool search takes it), a line each;
// "" when none does.
std::string WindowsNamed(const std::string& pattern);
// The pattern that matches exactly the title.
std::string TitlePattern(const std::string& title);
// Waits until a window whose name matches the pattern shows; its first id,
// or "" after timeoutMs.
std::string WaitForWindow(const std::string& pattern, int timeoutMs);
// Types text (none when empty) and Enter into an X window of the session, as
// a user at its keyboard.
void TypeInto(const std::string& window, const std::string& text);
// The command that runs a program of the Windows build under wine.
std::vector<std::string> Wine(const std::string& program, const std::vector<std::string>& extraEnv = {});
// The same for the .exe at a path (a copy of a program, say), with arguments.
std::vector<std::string> WineAt(const std::string& exe, const std::vector<std::string>& extraEnv,
                                const std::vector<std::string>& args);
// For a test's SetUp: enters the session's network namespace (once for the
// test process) and makes sure that nothing listens on its 127.0.0.1:9000.
// Skips the test without the Windows build or the session; under CI it
// fails instead. (Its source uses the test framework.)
void JoinWineSession();

} // namespace harness
