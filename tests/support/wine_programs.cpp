#include "wine_programs.h"

#include "harness.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace wine {

using namespace harness;

namespace {

std::string StateDir()
{
    const char* state = getenv("MOORAGE_WINE_STATE");
    return state != nullptr ? state : "";
}

// The session's X display, such as ":0"; "" when there is none.
std::string Display()
{
    std::string display = ReadFile(StateDir() + "/display");
    while (!display.empty() && display.back() == '\n') display.pop_back();
    return display;
}

// Enters the session's network namespace, once for this test process.
bool InSessionNetwork()
{
    static bool entered = false;
    if (!entered) entered = EnterNetworkOf((pid_t)atoi(ReadFile(StateDir() + "/netns.pid").c_str()));
    return entered;
}

// Waits until nothing listens on 127.0.0.1:port: wine may hold a killed
// receiver's socket for a moment.
bool PortFree(int port, int timeoutMs)
{
    auto start = std::chrono::steady_clock::now();
    while (WaitForListen(port, 0)) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

std::string Cp949(const std::string& utf8) { return InCodePage("CP949", utf8); }

std::string ConsoleOf(bool windows, const std::string& utf8) { return windows ? Cp949(utf8) : Console(utf8); }

std::vector<std::string> Wine(const std::string& program)
{
    return {"env",
            "WINEPREFIX=" + StateDir() + "/prefix",
            "TMPDIR=" + StateDir() + "/tmp",
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=",
            "DISPLAY=" + Display(),
            "wine",
            WindowsProgram(program)};
}

std::vector<std::string> Program(bool windows, const std::string& name)
{
    return windows ? Wine(name) : std::vector<std::string>{LinuxProgram(name)};
}

void SessionTest::SetUp()
{
    bool ci = getenv("CI") != nullptr;
    if (!WindowsBuildPresent()) {
        if (ci) FAIL() << "no Windows build at " << WindowsProgram("moorage");
        GTEST_SKIP() << "no Windows build (cmake --workflow --preset windows)";
    }
    if (StateDir().empty() || Display().empty()) {
        const char* why = "no wine session: these tests run through ctest, whose windows_session_start "
                          "makes one or says why it did not";
        if (ci) FAIL() << why;
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(InSessionNetwork()) << "could not enter the wine session's network namespace";
    // A listener found there would not be the program under test.
    ASSERT_TRUE(PortFree(9000, 15000)) << "something already listens on 127.0.0.1:9000 in the session";
}

} // namespace wine
