/*
 * Turns a choice of build into the command line that runs it and the console text to expect, and
 * connects the test process to the wine session. The session is found through the directory in
 * MOORAGE_WINE_STATE, whose files display and netns.pid name its X display and a process in its
 * network namespace. JoinWineSession comes before a test's Windows programs, since the test
 * reaches their sockets only from inside that namespace. Message boxes are then found and answered
 * through xdotool on the session's display.
 */
#include "builds.h"

#include "files.h"
#include "namespaces.h"
#include "processes.h"
#include "sockets.h"
#include "text.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace harness {

// GoogleTest finds this by argument-dependent lookup, so it must stay in Build's namespace.
void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

std::vector<std::string> Command(const Build& build, const std::string& name)
{
    return build.windows ? Wine(name) : std::vector<std::string>{LinuxProgram(name)};
}

std::string ConsoleOf(const Build& build, const std::string& utf8)
{
    return build.windows ? Cp949(utf8) : Console(utf8);
}

std::string LineEndsOf(const Build& build, const std::string& text) { return build.windows ? WithCR(text) : text; }

std::string WineStateDir()
{
    const char* state = getenv("MOORAGE_WINE_STATE");
    return state != nullptr ? state : "";
}

std::string WineDisplay()
{
    std::string display = ReadFile(WineStateDir() + "/display");
    while (!display.empty() && display.back() == '\n') display.pop_back();
    return display;
}

std::string WindowsNamed(const std::string& pattern)
{
    Outcome found =
        RunToEnd({"env", "DISPLAY=" + WineDisplay(), "xdotool", "search", "--name", pattern}, "/", "", 10000);
    return found.exitCode == 0 ? found.out : "";
}

std::string TitlePattern(const std::string& title)
{
    // The anchors keep longer titles out, and the backslashes make parentheses literal instead of
    // a group: "Error (5)" becomes "^Error \(5\)$".
    std::string pattern = "^";
    for (char c : title) {
        if (c == '(' || c == ')') pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

std::string WaitForWindow(const std::string& pattern, int timeoutMs)
{
    Clock::time_point start = Clock::now();
    for (;;) {
        std::string ids = WindowsNamed(pattern);
        if (!ids.empty()) return ids.substr(0, ids.find('\n'));
        // Checked after a search, so even a timeout of 0 looks once.
        if (MsSince(start) > timeoutMs) return "";
        Pause(100);
    }
}

void TypeInto(const std::string& window, const std::string& text)
{
    std::string display = "DISPLAY=" + WineDisplay();
    if (!text.empty()) RunToEnd({"env", display, "xdotool", "type", "--window", window, text}, "/", "", 10000);
    RunToEnd({"env", display, "xdotool", "key", "--window", window, "Return"}, "/", "", 10000);
}

std::vector<std::string> Wine(const std::string& program, const std::vector<std::string>& extraEnv)
{
    return WineAt(WindowsProgram(program), extraEnv, {});
}

std::vector<std::string> WineAt(const std::string& exe, const std::vector<std::string>& extraEnv,
                                const std::vector<std::string>& args)
{
    std::string state = WineStateDir();
    // env applies assignments in order and runs the first word without an equals sign. So extraEnv
    // must stand before "wine", and there it can override the defaults above it. WINEDEBUG=-all
    // keeps wine's own debug lines out of the program's standard error; the empty override
    // disables mscoree and mshtml, for which wine could otherwise offer to install Mono and Gecko.
    std::vector<std::string> argv{"env",
                                  "WINEPREFIX=" + state + "/prefix",
                                  "TMPDIR=" + state + "/tmp",
                                  "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=",
                                  "DISPLAY=" + WineDisplay()};
    argv.insert(argv.end(), extraEnv.begin(), extraEnv.end());
    argv.push_back("wine");
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

// Waits until nothing listens on 127.0.0.1:port: wine may hold a killed
// receiver's socket for a moment.
bool PortFree(int port, int timeoutMs)
{
    auto start = Clock::now();
    while (WaitForListen(port, 0)) {
        if (MsSince(start) > timeoutMs) return false;
        Pause(50);
    }
    return true;
}

// Enters the session's network namespace, once for this test process.
bool InSessionNetwork()
{
    static bool entered = false;
    // Only success is remembered: a failed entry is tried again by the next test.
    if (!entered) entered = EnterNetworkOf((pid_t)atoi(ReadFile(WineStateDir() + "/netns.pid").c_str()));
    return entered;
}

} // namespace

void JoinWineSession()
{
    // FAIL, GTEST_SKIP and a failed ASSERT each return from this function, so every step can rely
    // on the ones before it: netns.pid is read only once the state directory is known.
    bool ci = getenv("CI") != nullptr;
    if (!WindowsBuildPresent()) {
        if (ci) FAIL() << "no Windows build at " << WindowsProgram("moorage");
        GTEST_SKIP() << "no Windows build (cmake --workflow --preset windows)";
    }
    if (WineStateDir().empty() || WineDisplay().empty()) {
        const char* why = "no wine session: these tests run through ctest, whose windows_session_start "
                          "makes one or says why it did not";
        if (ci) FAIL() << why;
        GTEST_SKIP() << why;
    }
    // Must precede the port check, which would otherwise probe port 9000 of the namespace the test
    // started in.
    ASSERT_TRUE(InSessionNetwork()) << "could not enter the wine session's network namespace (pid "
                                    << ReadFile(WineStateDir() + "/netns.pid") << ")";
    // The port must be free, or a listener found there is not the program
    // under test.
    ASSERT_TRUE(PortFree(9000, 15000)) << "something already listens on 127.0.0.1:9000 in the session";
}

} // namespace harness
