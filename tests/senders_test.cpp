// What both senders, tugline and regatta, do alike, against a raw listener:
// names as typed, files they refuse, unusable held sizes, no receiver, and a
// file changing size while it is sent (how they end after the body:
// sender_ends_test.cpp). Each test runs for each sender; they differ only in
// how they open a transfer and how they show progress.
#include "expected_texts.h"
#include "harness.h"
#include "sender_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace harness;
using namespace expected;
using namespace senders;

namespace {

struct SenderCase {
    SenderProgram program;
    // tugline shows a dot a chunk, regatta a line for each rise of the percentage.
    bool dots;
};

std::string Label(const testing::TestParamInfo<SenderCase>& info) { return info.param.program.name; }
void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.program.name; }

class Sender : public testing::TestWithParam<SenderCase> {
protected:
    const SenderProgram& Program() const { return GetParam().program; }

    // The head the listener takes from the sender of file name (size bytes),
    // and what follows the held size before the body.
    std::string Head(const std::string& name, int size) const
    {
        return NameBlock(name) + (Program().sizeFirst ? WireCount(size) : "");
    }
    std::string Announcement(int size) const { return Program().sizeFirst ? "" : WireCount(size); }
};

} // namespace

TEST_P(Sender, NameGoesOutAsTypedAndOpensThatPath)
{
    TempDir dir;
    mkdir(dir.File("sub").c_str(), 0755);
    mkdir(dir.File("sub/deeper").c_str(), 0755);
    std::string longest(251, 'n');
    longest += ".bin"; // 255 bytes: the longest name a block holds
    const std::string names[] = {"plain.bin",        "sub/part.bin", "sub/deeper/part.bin", dir.File("absolute.bin"),
                                 "./sub/../dot.bin", longest};
    uint32_t seed = 10;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string content = RandomBytes(5000, seed++);
        WriteFile(name[0] == '/' ? name : dir.File(name), content);
        RawRun run = RunRaw(Program(), dir.Path(), Answers(name), WireCount(0));
        ASSERT_EQ(run.head.size(), Program().Head());
        EXPECT_EQ(run.head, Head(name, 5000));
        EXPECT_EQ(run.after, Announcement(5000) + content);
        EXPECT_EQ(run.exitCode, 0);
    }
}

TEST_P(Sender, NulInTheTypedNameEndsTheName)
{
    struct Case {
        const char* label;
        std::string typed;
    };
    const Case cases[] = {
        {"bytes after the NUL", std::string("tx/doc\0JUNK", 11)},
        // Too long as a whole word, but the name ends at the NUL.
        {"more bytes after the NUL than a block holds", std::string("tx/doc\0", 7) + std::string(300, 'J')},
    };
    TempDir dir;
    mkdir(dir.File("tx").c_str(), 0755);
    std::string content = RandomBytes(5000, 21);
    WriteFile(dir.File("tx/doc"), content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(Program(), dir.Path(), "127.0.0.1 9000 " + c.typed + "\n", WireCount(0));
        EXPECT_EQ(run.head, Head("tx/doc", 5000)) << "the block holds more than the name, its NUL and zeros";
        EXPECT_EQ(run.after, Announcement(5000) + content);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
    }
}

// A program started with a standard stream closed must not get its socket on
// that descriptor: text meant for the console would go onto the wire.
TEST_P(Sender, ClosedStandardStreamNeverCarriesConsoleTextOntoTheWire)
{
    struct Case {
        const char* label;
        const char* redirect;
        const char* name;
        int32_t held;
        bool resumingOnly; // the case needs a sender that sends a tail
        int exitCode;
        bool sends;        // the name block and the body go out
    };
    const Case cases[] = {
        {"standard output closed", ">&-", "f", 0, false, 0, true},
        {"standard error closed, the file does not open", "2>&-", "missing", 0, false, 1, false},
        {"standard error closed, the receiver holds more than the file", "2>&-", "f", 6000, true, 1, false},
    };
    TempDir dir;
    std::string content = RandomBytes(5000, 22);
    WriteFile(dir.File("f"), content);
    for (const Case& c : cases) {
        if (c.resumingOnly && Program().sizeFirst) continue;
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(Program(), dir.Path(), Answers(c.name), WireCount(c.held), false, c.redirect);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.sends) {
            EXPECT_EQ(run.head, Head(c.name, 5000));
            EXPECT_EQ(run.after, Announcement(5000) + content);
        } else if (c.held > 0) {
            EXPECT_EQ(run.head, Head(c.name, 5000));
            EXPECT_EQ(run.after, WireCount(5000 - c.held)) << "console text on the wire";
        } else {
            EXPECT_EQ(run.head, "") << "console text on the wire";
        }
    }
}

TEST_P(Sender, FileThatCannotBeSentEndsWithExitOneBeforeAnyByte)
{
    TempDir dir;
    mkdir(dir.File("adir").c_str(), 0755);
    // No writer ever opens it: an open that waits for one never returns.
    ASSERT_EQ(mkfifo(dir.File("afifo").c_str(), 0644), 0);
    struct Case {
        const char* label;
        std::string input;
        std::string err; // exact, or the perror prefix when perror is set
        bool perror;
    };
    const Case cases[] = {
        // The line names the file, between the prefix and the system's text.
        {"name that does not open", Answers("missing.bin"), std::string(READ_FAILURE_START) + "missing.bin: ", true},
        {"input ends at the file-name prompt", "127.0.0.1 9000\n", Console(NO_FILE_NAME), false},
        {"name of 256 bytes", Answers(std::string(256, 'x')), Console(NAME_TOO_LONG), false},
        {"a directory", Answers("adir"), ConsoleFormat(SIZE_UNKNOWN, "adir"), false},
        {"a FIFO", Answers("afifo"), ConsoleFormat(SIZE_UNKNOWN, "afifo"), false},
        // Sizes that say nothing of the content: 0 for a text of some hundred
        // bytes, a page for a few bytes.
        {"a file of /proc", Answers("/proc/self/status"), ConsoleFormat(SIZE_UNKNOWN, "/proc/self/status"), false},
        {"a file of /sys", Answers("/sys/devices/system/cpu/online"),
         ConsoleFormat(SIZE_UNKNOWN, "/sys/devices/system/cpu/online"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(Program(), dir.Path(), c.input, WireCount(0));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, "") << "a byte reached the receiver";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, Prompts());
        if (c.perror) {
            EXPECT_TRUE(IsPerrorLine(run.err, Console(c.err))) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST_P(Sender, UnusableHeldSizeEndsFatallyWithoutAnnouncementOrBody)
{
    struct Case {
        const char* label;
        std::string answer;
        std::string err;
    };
    const Case cases[] = {
        {"receiver closes without answering", "", Console(NO_HELD_SIZE)},
        {"receiver closes after two of four bytes", std::string("\x10\x00", 2), Console(NO_HELD_SIZE)},
        {"receiver closes after three of four bytes", std::string("\x00\x00\x00", 3), Console(NO_HELD_SIZE)},
        {"negative held size", WireCount(-5), ConsoleFormat(BAD_HELD_SIZE, -5)},
        {"held size of -1", WireCount(-1), ConsoleFormat(BAD_HELD_SIZE, -1)},
    };
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(10000, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A whole answer stays connected, so that anything sent on it is seen.
        bool whole = c.answer.size() == 4;
        RawRun run = RunRaw(Program(), dir.Path(), Answers("f"), c.answer, !whole);
        EXPECT_EQ(run.head, Head("f", 10000));
        if (Program().sizeFirst) {
            EXPECT_EQ(run.beforeAnswer, "");
        }
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out, Prompts());
        EXPECT_EQ(run.err, c.err);
        if (whole) {
            EXPECT_EQ(run.after, "");
        }
    }
}

TEST_P(Sender, NoReceiverListeningShowsTheConnectBoxAndNeverAsksForTheFile)
{
    struct Case {
        const char* label;
        std::string input;
    };
    const Case cases[] = {
        {"nobody listens on the port", Answers("f")},
    };
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome o = RunToEnd({LinuxProgram(Program().name)}, dir.Path(), c.input, WAIT_MS);
        EXPECT_EQ(o.exitCode, 255);
        EXPECT_EQ(WithoutCR(o.out), ConnectPrompts());
        EXPECT_NE(o.err.find("[ connect() ]"), std::string::npos) << o.err;
    }
}

// The box waits for Enter only where someone can press it: answers typed at
// the terminal, the sender in its foreground. Answers from a file or a pipe
// mean a script (a retry loop would stand still at the box), and a
// background job that read the terminal would be stopped instead of ending.
TEST_P(Sender, ConnectBoxWaitsForEnterOnlyWhenTheAnswersAreTypedInTheForeground)
{
    struct Case {
        const char* label;
        std::vector<std::string> argv;
        bool typed;  // the answers typed at the terminal
        bool waits;  // for Enter after the box
    };
    const std::string program = "'" + LinuxProgram(Program().name) + "'";
    const Case cases[] = {
        {"answers typed at its terminal", {LinuxProgram(Program().name)}, true, true},
        {"answers piped in, on its terminal", {"/bin/sh", "-c", "cat answers | " + program}, false, false},
        {"answers from a file, on its terminal", {"/bin/sh", "-c", "exec " + program + " < answers"}, false, false},
        {"a background job, answers from a file", BackgroundJob(program + " < answers"), false, false},
    };
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    WriteFile(dir.File("answers"), Answers("f"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TerminalProcess sender(c.argv, dir.Path());
        if (c.typed) sender.Write(Answers("f"));
        if (c.waits) {
            ASSERT_TRUE(sender.WaitForOutput("[ OK ]", WAIT_MS)) << sender.Output();
            EXPECT_EQ(sender.WaitForExit(500), -1) << "ended without waiting for Enter";
            sender.Write("\n");
        }
        EXPECT_EQ(sender.WaitForExit(WAIT_MS), 255) << "waits for Enter or was stopped: " << sender.Output();
        EXPECT_NE(sender.Output().find("[ connect() ]"), std::string::npos) << sender.Output();
        // The terminal ends its lines with CR LF.
        EXPECT_NE(sender.Output().find(strerror(ECONNREFUSED)), std::string::npos) << sender.Output();
    }
}

// A file that shrinks while it is sent comes short of its announcement: the
// file error line after its bytes. One that grows is sent as announced, and no
// byte beyond: the receiver takes exactly that count, and the sender says so.
TEST_P(Sender, FileChangingSizeWhileSentGoesOutNoFurtherThanAnnounced)
{
    struct Case {
        const char* label;
        int64_t newSize;
        std::vector<int> percents; // regatta's progress lines
        bool done;                 // else the file error line
    };
    const int size = 64 << 20;
    // Changed once 1 MiB has been taken, with the sender stopped and short of
    // both the old and the new end of the file.
    const Case cases[] = {
        {"shrinks to 48 MiB", 48 << 20, Range(1, 75), false},
        {"grows by 1 MiB and 1 byte", size + (1 << 20) + 1, Range(1, 100), true},
    };
    std::string content = RandomBytes((size_t)size + (1 << 20) + 1, 11);
    std::string announcement = Announcement(size);
    // Small buffers keep the sender close behind what was taken.
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile(dir.File("moving"), content.substr(0, (size_t)size));
        Listener listener;
        auto p = StartSender(Program(), dir.Path(), Answers("moving"));
        Peer peer = listener.Accept(WAIT_MS);
        ASSERT_TRUE(peer.Connected());
        ASSERT_EQ(peer.Receive(Program().Head(), WAIT_MS), Head("moving", size));
        peer.Send(WireCount(0));
        std::string got = peer.Receive(announcement.size() + (1 << 20), WAIT_MS);
        ASSERT_EQ(got.size(), announcement.size() + (1 << 20));
        ASSERT_TRUE(p->Stop());
        int64_t read = ReadOffset(p->Pid(), dir.File("moving"));
        ASSERT_GE(read, 1 << 20) << "the sender does not hold the file open";
        ASSERT_LT(read, std::min<int64_t>(size, c.newSize)) << "the sender had read too far before the change";
        if (c.newSize < size) {
            ASSERT_EQ(truncate(dir.File("moving").c_str(), (off_t)c.newSize), 0);
        } else {
            std::ofstream grow(dir.File("moving"), std::ios::binary | std::ios::app);
            grow.write(content.data() + size, (std::streamsize)(c.newSize - size));
        }
        p->Continue();
        got += peer.Receive(ALL, WAIT_MS);
        peer.Close();
        int64_t sent = std::min<int64_t>(size, c.newSize);
        EXPECT_EQ(p->Wait(WAIT_MS), c.done ? 0 : 2);
        EXPECT_EQ(got.substr(0, announcement.size()), announcement);
        EXPECT_TRUE(got.substr(announcement.size()) == content.substr(0, (size_t)sent))
            << "body of " << got.size() - announcement.size();
        int chunks = (int)((sent + 4095) / 4096);
        std::string progress = GetParam().dots ? Dots(chunks) : ProgressLines(c.percents);
        std::string out = WithoutCR(p->Stdout());
        if (!c.done) {
            EXPECT_EQ(out, Prompts() + progress);
            // What happened, not what the last call happened to leave in errno.
            EXPECT_EQ(WithoutCR(p->Stderr()), Console(std::string(FILE_IO_ERROR_START) + FILE_CHANGED));
            continue;
        }
        std::string done = ConsoleFormat(GetParam().dots ? RESUME_DONE : TIMED_DONE, size);
        EXPECT_TRUE(StartsWith(out, Prompts() + progress + done)) << out.substr(Prompts().size());
        EXPECT_EQ(WithoutCR(p->Stderr()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, Sender,
                         testing::Values(SenderCase{TUGLINE, true}, SenderCase{REGATTA, false}), Label);
