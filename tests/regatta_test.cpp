// The timed sender, against a raw listener that checks its exact bytes, and
// end to end with the real receiver.
#include "expected_texts.h"
#include "harness.h"
#include "sender_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

using namespace harness;
using namespace expected;
using namespace senders;

namespace {

// The elapsed-time line: its shape, not its number.
void ExpectElapsedLine(const std::string& line)
{
    std::string start = Console(ELAPSED_START);
    ASSERT_TRUE(StartsWith(line, start)) << line;
    EXPECT_TRUE(std::regex_match(line.substr(start.size()), std::regex("-?[0-9]+\\.[0-9]{2} seconds\\.\n")))
        << line;
}

// The output of a complete transfer: prompts, progress, completion, elapsed.
void ExpectCompleteOutput(const std::string& out, const std::vector<int>& percents, int size)
{
    std::string complete = Prompts() + ProgressLines(percents) + ConsoleFormat(TIMED_DONE, size);
    ASSERT_TRUE(StartsWith(out, complete)) << out.substr(0, 400);
    ExpectElapsedLine(out.substr(complete.size()));
}

} // namespace

// --- Exact bytes and progress -------------------------------------------------

TEST(Regatta, SendsNameSizeAndWholeFileAndShowsEachRiseOfThePercentage)
{
    struct Case {
        const char* label;
        int size;
        std::vector<int> percents;
    };
    const Case cases[] = {
        {"three chunks", 3 * 4096, {33, 66, 100}},
        {"one byte over a chunk", 4097, {99, 100}},
        {"two chunks", 2 * 4096, {50, 100}},
        {"one byte", 1, {100}},
        {"one chunk", 4096, {100}},
        {"fifty chunks: every second value", 50 * 4096, Range(2, 100, 2)},
        {"exactly 100 chunks", 100 * 4096, Range(1, 100)},
        {"244 chunks and 576 bytes", 244 * 4096 + 576, Range(1, 100)},
        {"empty file", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string content = RandomBytes((size_t)c.size, (uint32_t)c.size + 3);
        WriteFile(dir.File("data.bin"), content);
        RawRun run = RunRaw(REGATTA, dir.Path(), Answers("data.bin"), WireCount(0));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, NameBlock("data.bin") + WireCount(c.size));
        EXPECT_EQ(run.beforeAnswer, "");
        EXPECT_TRUE(run.after == content) << "body of " << run.after.size() << " bytes";
        EXPECT_EQ(run.exitCode, 0);
        ExpectCompleteOutput(run.out, c.percents, c.size);
        EXPECT_EQ(run.err, "");
    }
}

// --- A receiver that holds part of the file ----------------------------------

TEST(Regatta, ReceiverThatHoldsSomeOfTheFileGetsNoBodyByte)
{
    struct Case {
        const char* label;
        int held;
        int exitCode;
        std::string out;
        std::string err;
    };
    // Holding as many bytes as the file has, the receiver has the file: as
    // tugline says, nothing is missing. Otherwise a refusal; holding more,
    // tugline cannot help either.
    const Case cases[] = {
        {"some held", 1234, 1, ConsoleFormat(HOLDS_SOME, 1234), ""},
        {"the file's size held", 10000, 0, Console(ALREADY), ""},
        {"more held than the file has", 10001, 1, "", ConsoleFormat(HELD_LONGER, 10001LL)},
    };
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(10000, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(REGATTA, dir.Path(), Answers("f"), WireCount(c.held));
        EXPECT_EQ(run.head, NameBlock("f") + WireCount(10000));
        EXPECT_EQ(run.beforeAnswer, "");
        EXPECT_EQ(run.after, "");
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, Prompts() + c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Regatta, ProgressLineShowsAsSoonAsThePercentageRises)
{
    TempDir dir;
    const int size = 64 << 20;
    WriteFile(dir.File("big"), RandomBytes((size_t)size, 6));
    Listener listener;
    auto p = StartSender(REGATTA, dir.Path(), Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(NAME_BLOCK + 4, WAIT_MS).size(), NAME_BLOCK + 4);
    peer.Send(WireCount(0));
    // Read a little at a time until the first line is out: it must come long
    // before the body ends (the socket buffers hold far less than 64 MiB).
    std::string first = ConsoleFormat(PROGRESS, 1);
    size_t taken = 0;
    bool shown = false;
    for (int i = 0; i < 1000 && !shown; ++i) {
        std::string got = peer.Receive(65536, WAIT_MS);
        ASSERT_FALSE(got.empty());
        taken += got.size();
        shown = p->Stdout().find(first) != std::string::npos;
    }
    EXPECT_TRUE(shown);
    EXPECT_LT(taken, (size_t)size / 2);
    EXPECT_TRUE(p->Running());
}

// --- End to end with the real receiver ---------------------------------------

TEST(RegattaToMoorage, NewFileArrivesByteIdenticalWithTheReceiversSuccess)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int size = 244 * 4096 + 576;
    std::string content = RandomBytes((size_t)size, 5);
    WriteFile(src.File("new.bin"), content);
    Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers("new.bin"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    ExpectCompleteOutput(WithoutCR(o.out), Range(1, 100), size);
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("new.bin")), content);
    EXPECT_NE(receiver.Out().find(ConsoleFormat(ANNOUNCED, size)), std::string::npos);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(SUCCESS)), 1);
}

TEST(RegattaToMoorage, EmptyFileIsAnnouncedAsZeroAndIgnoredByTheReceiver)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    WriteFile(src.File("empty"), "");
    Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers("empty"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    ExpectCompleteOutput(WithoutCR(o.out), {}, 0);
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    EXPECT_FALSE(FileExists(receiver.Dir().File("empty")));
}

TEST(RegattaToMoorage, ReceiverThatHoldsSomeOfTheFileKeepsItUnchanged)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string held = RandomBytes(777, 6);
    WriteFile(receiver.Dir().File("part.bin"), held);
    TempDir src;
    WriteFile(src.File("part.bin"), RandomBytes(5000, 7));
    Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers("part.bin"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(WithoutCR(o.out), Prompts() + ConsoleFormat(HOLDS_SOME, 777));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("part.bin")), held);
}

TEST(RegattaToMoorage, LargeBodyLosesNoByteAtTheClose)
{
    // 64 MiB fills the socket buffers, so the close comes while the tail is
    // still queued: an unread held size would turn it into a reset.
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int size = 64 << 20;
    std::string content = RandomBytes((size_t)size, 8);
    WriteFile(src.File("big.bin"), content);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        std::string name = "big" + std::to_string(i) + ".bin";
        ASSERT_EQ(link(src.File("big.bin").c_str(), src.File(name).c_str()), 0);
        Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers(name), 120000);
        EXPECT_EQ(o.exitCode, 0);
        ExpectCompleteOutput(WithoutCR(o.out), Range(1, 100), size);
        ASSERT_TRUE(receiver.WaitForText(END_PREFIX, i, 60000));
        EXPECT_EQ(Occurrences(receiver.Out(), Console(SUCCESS)), i) << receiver.Out();
        EXPECT_EQ(FileSize(receiver.Dir().File(name)), size);
        EXPECT_TRUE(ReadFile(receiver.Dir().File(name)) == content) << "stored file differs";
    }
}
