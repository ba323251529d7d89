// How the programs end: with any argument, each program prints its one usage
// line and ends. How the senders end after a transfer is in
// sender_ends_test.cpp, whose tables this program runs on the Linux build.
#include "expected_texts.h"
#include "harness.h"
#include "sender_ends_test.h"
#include "sender_support.h"

#include <gtest/gtest.h>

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
