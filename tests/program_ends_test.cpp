// How the programs end: with any argument, each program prints its one usage
// line and ends; the documents' sh retry loops end with tugline's own code.
// How the senders end after a transfer is in sender_ends_test.cpp, whose
// tables this program runs on the Linux build.
#include "expected_texts.h"
#include "harness.h"
#include "sender_ends_test.h"
#include "sender_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace harness;
using namespace expected;
using namespace senders;

INSTANTIATE_TEST_SUITE_P(Senders, SenderEndings, testing::Values(TUGLINE, REGATTA),
                         [](const testing::TestParamInfo<SenderProgram>& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(, SenderEndsOnBothBuilds, testing::Values(LINUX_BUILD), BuildName);

namespace {

// --- The usage line -----------------------------------------------------------

TEST(Usage, AnyArgumentPrintsOneLineAndEndsWithoutTouchingTheNetwork)
{
    struct Program {
        const char* name;
        const char* usage;
    };
    const Program programs[] = {
        {"moorage", USAGE_MOORAGE},
        {"tugline", USAGE_TUGLINE},
        {"regatta", USAGE_REGATTA},
    };
    struct Arguments {
        std::vector<std::string> args;
        int exitCode;
    };
    const Arguments cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"-h"}, 1},
        {{"--help", "more"}, 1},
        // The senders' option stands alone.
        {{"--verify", "more"}, 1},
        {{"file.bin"}, 1},
        {{""}, 1},
    };
    // A program that ignored its argument would listen, or ask and connect.
    Listener listener;
    ASSERT_TRUE(listener.Listening());
    TempDir dir;
    for (const Program& p : programs) {
        for (const Arguments& c : cases) {
            std::vector<std::string> argv{LinuxProgram(p.name)};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(std::string(p.name) + " " + (c.args[0].empty() ? "\"\"" : c.args[0]));
            Outcome o = RunToEnd(argv, dir.Path(), Answers("f"), WAIT_MS);
            std::string line = Console(std::string(p.name) + " " + PROJECT_VERSION + ": " + p.usage);
            EXPECT_EQ(o.exitCode, c.exitCode);
            EXPECT_EQ(WithoutCR(o.out), c.exitCode == 0 ? line : "");
            EXPECT_EQ(WithoutCR(o.err), c.exitCode == 0 ? "" : line);
            EXPECT_FALSE(listener.Accept(50).Connected());
        }
    }
}

} // namespace

// --- The documented retry loops ------------------------------------------------

// The sh loop of a document as it stands there, run with sh on a terminal as
// a user runs it, tugline found on the PATH: a refusal ends it with 1 after
// one try, a transfer with 0, and a receiver that is down for a moment is
// tried again until the file is across. (tests/retry_loops.pl reads the cmd
// and PowerShell loops.)
TEST(RetryLoop, DocumentedShLoopsEndWithTuglinesOwnCode)
{
    enum class Receiver { Running, StartedLater };
    struct Case {
        const char* label;
        bool fileThere;
        Receiver receiver;
        int exitCode;
    };
    const Case cases[] = {
        {"the file is missing", false, Receiver::Running, 1},
        {"a transfer", true, Receiver::Running, 0},
        {"the receiver down for a moment", true, Receiver::StartedLater, 0},
    };
    const std::string bin = LinuxProgram("tugline").substr(0, LinuxProgram("tugline").rfind('/'));
    const char* path = getenv("PATH");
    for (const char* document : {"README.md", "docs/man/tugline.1"}) {
        Outcome extracted = RunToEnd({"perl", std::string(MOORAGE_SOURCE_DIR) + "/tests/retry_loops.pl", "sh",
                                      std::string(MOORAGE_SOURCE_DIR) + "/" + document},
                                     "/", "", WAIT_MS);
        ASSERT_EQ(extracted.exitCode, 0) << document << ": " << extracted.err;
        const std::string loop = extracted.out;
        // The file that the loop's answers name.
        size_t at = loop.find("9000 ");
        ASSERT_NE(at, std::string::npos) << loop;
        const std::string name = loop.substr(at + 5, loop.find('\\', at) - at - 5);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(document) + ": " + c.label);
            TempDir dir;
            std::string content = RandomBytes(10000, 91);
            if (c.fileThere) WriteFile(dir.File(name), content);
            std::unique_ptr<RunningReceiver> receiver;
            if (c.receiver == Receiver::Running) receiver = std::make_unique<RunningReceiver>();
            TerminalProcess shell({"env", "PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "sh",
                                   "-c", loop},
                                  dir.Path());
            if (c.receiver == Receiver::StartedLater) {
                ASSERT_TRUE(shell.WaitForOutput("[ connect() ]", WAIT_MS)) << shell.Output();
                receiver = std::make_unique<RunningReceiver>();
            }
            ASSERT_TRUE(receiver->Listening());
            EXPECT_EQ(shell.WaitForExit(WAIT_MS), c.exitCode) << shell.Output();
            int tries = Occurrences(shell.Output(), Console(ADDRESS_PROMPT));
            if (c.receiver == Receiver::StartedLater) {
                EXPECT_GE(tries, 2) << shell.Output();
            } else {
                EXPECT_EQ(tries, 1) << shell.Output();
            }
            if (c.fileThere) {
                EXPECT_TRUE(ReadFile(receiver->Dir().File(name)) == content) << "not stored whole";
            }
        }
    }
}
