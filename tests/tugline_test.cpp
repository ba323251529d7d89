// The resuming sender, against a raw listener that checks its exact bytes, and
// end to end with the real receiver.
#include "expected_texts.h"
#include "harness.h"
#include "sender_support.h"
#include "tugline_both_builds_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <climits>

using namespace harness;
using namespace expected;
using namespace senders;

// The exact bytes for each held size, and the answers at the prompts taken
// and refused: tugline_both_builds_test.cpp, here on the Linux build.
INSTANTIATE_TEST_SUITE_P(, TuglineOnBothBuilds, testing::Values(LINUX_BUILD), BuildName);

// --- Exact bytes on the wire --------------------------------------------------

TEST(Tugline, WireCountsAreFourLittleEndianBytes)
{
    // The worked example: 900 bytes, 100 held, 800 announced; and -10.
    TempDir dir;
    WriteFile(dir.File("photo"), RandomBytes(900, 1));
    RawRun run = RunRaw(TUGLINE, dir.Path(), Answers("photo"), std::string("\x64\x00\x00\x00", 4));
    EXPECT_EQ(run.after.substr(0, 4), std::string("\x20\x03\x00\x00", 4));
    EXPECT_EQ(run.after.size(), 4u + 800u);

    WriteFile(dir.File("short"), RandomBytes(50, 2));
    run = RunRaw(TUGLINE, dir.Path(), Answers("short"), std::string("\x3C\x00\x00\x00", 4));
    EXPECT_EQ(run.after, std::string("\xF6\xFF\xFF\xFF", 4));
}

// --- Answers at the prompts ---------------------------------------------------

TEST(Tugline, FileJustUnderTwoGiBIsNamedAndAnnounced)
{
    TempDir dir;
    WriteFile(dir.File("big"), "");
    ASSERT_EQ(truncate(dir.File("big").c_str(), (off_t)INT32_MAX), 0);
    // Held: all but 10 bytes, so that only a short tail would follow.
    Listener listener;
    auto p = StartSender(TUGLINE, dir.Path(), Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    EXPECT_EQ(peer.Receive(256, WAIT_MS), NameBlock("big"));
    peer.Send(WireCount(INT32_MAX - 10));
    EXPECT_EQ(peer.Receive(ALL, WAIT_MS), WireCount(10) + std::string(10, '\0'));
    peer.Close();
    EXPECT_EQ(p->Wait(WAIT_MS), 0);
    EXPECT_EQ(WithoutCR(p->Stdout()), Prompts() + "." + ConsoleFormat(RESUME_DONE, 10));
}

// --- What the receiver answers, and the connection --------------------------

TEST(Tugline, DotsShowOnATerminalWhileTheBodyIsStillGoingOut)
{
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    TempDir dir;
    WriteFile(dir.File("big"), RandomBytes(64 << 20, 8));
    Listener listener;
    // Its answers typed at the terminal: their echo comes before the port
    // prompt, which tugline prints only once it has read the address.
    TerminalProcess tugline({LinuxProgram("tugline")}, dir.Path());
    tugline.Write(Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(256, WAIT_MS), NameBlock("big"));
    peer.Send(WireCount(0));
    // A slow receiver: 16 KiB every 10 ms, for at most 0.6 s. With the small
    // socket buffers the sender gets at most some 450 chunks out meanwhile,
    // fewer dots than a stream buffer holds (1 KiB on a terminal here).
    std::string firstDot = Console(FILE_PROMPT) + ".";
    bool dotShown = false;
    for (int i = 0; i < 60 && !dotShown; ++i) {
        ASSERT_FALSE(peer.Receive(16384, WAIT_MS).empty());
        dotShown = tugline.WaitForOutput(firstDot, 10);
    }
    EXPECT_TRUE(dotShown) << "no dot on the terminal during the transfer";
}

// --- End to end with the real receiver --------------------------------------

TEST(TuglineToMoorage, WholeTransferIsByteIdenticalAndIsNotSentTwice)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int size = (1 << 20) + 1234;
    std::string content = RandomBytes((size_t)size, 5);
    WriteFile(src.File("whole.bin"), content);

    Outcome first = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("whole.bin"), WAIT_MS);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(WithoutCR(first.out), Prompts() + Dots(257) + ConsoleFormat(RESUME_DONE, size));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("whole.bin")), content);
    EXPECT_NE(receiver.Out().find(ConsoleFormat(ANNOUNCED, size)), std::string::npos);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(SUCCESS)), 1);

    Outcome second = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("whole.bin"), WAIT_MS);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(WithoutCR(second.out), Prompts() + Console(ALREADY));
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    EXPECT_EQ(ReadFile(receiver.Dir().File("whole.bin")), content);
}

TEST(TuglineToMoorage, NameWithDirectoryPartIsStoredUnderItsFinalComponent)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    mkdir(src.File("outbox").c_str(), 0755);
    std::string content = RandomBytes(9000, 6);
    WriteFile(src.File("outbox/report.txt"), content);
    Outcome o = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("outbox/report.txt"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_NE(receiver.Out().find(ConsoleFormat(NAME, "outbox/report.txt")), std::string::npos);
    EXPECT_EQ(ReadFile(receiver.Dir().File("report.txt")), content);
    EXPECT_FALSE(FileExists(receiver.Dir().File("outbox")));
}
