// The resuming sender against a raw listener that checks its exact bytes:
// what it sends and prints for each held size, and which answers at the
// prompts it takes and refuses. The same on both builds, so each table runs
// for each (see tugline_both_builds_test.h); the Windows build writes CP949
// with CR LF line breaks.
#include "tugline_both_builds_test.h"

#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"
#include "sender_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace harness;
using namespace expected;
using namespace senders;

// --- Exact bytes on the wire --------------------------------------------------

namespace {

struct WireCase {
    const char* label;
    int size;
    int held;
    // Dots printed; -1 when nothing is announced (the file is already there),
    // -2 when a negative count is announced and nothing follows it.
    int dots;
};

} // namespace

TEST_P(TuglineOnBothBuilds, SendsNameBlockAnnouncesTheMissingPartAndSendsExactlyThatPart)
{
    const Build& build = GetParam();
    const WireCase cases[] = {
        {"nothing held", 10000, 0, 3},
        {"nothing held, exactly one chunk", 4096, 0, 1},
        {"nothing held, one byte over a chunk", 4097, 0, 2},
        {"nothing held, one byte", 1, 0, 1},
        {"first part held", 900, 100, 1},
        {"held ends inside a chunk", 20000, 5000, 4},
        {"all but one byte held", 8193, 8192, 1},
        {"whole file held", 5000, 5000, -1},
        {"empty file, nothing held", 0, 0, -1},
        // The file error line after the body says what happened.
        {"more held than the file has", 50, 60, -2},
        {"empty file, some held", 0, 10, -2},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string content = RandomBytes((size_t)c.size, (uint32_t)c.size + 7);
        WriteFile(dir.File("data.bin"), content);
        RawRun run = RunRaw(build, TUGLINE, dir.Path(), Answers("data.bin"), WireCount(c.held));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, NameBlock("data.bin"));
        // More held than the file has: nothing can be sent, whatever runs next.
        EXPECT_EQ(run.exitCode, c.dots == -2 ? 1 : 0);
        if (c.dots == -1) {
            EXPECT_EQ(run.after, "");
            EXPECT_EQ(run.out, Prompts(build) + ConsoleOf(build, ALREADY));
            EXPECT_EQ(run.err, "");
        } else if (c.dots == -2) {
            EXPECT_EQ(run.after, WireCount(c.size - c.held));
            EXPECT_EQ(run.out, Prompts(build));
            EXPECT_EQ(run.err, ConsoleOf(build, Format(HELD_LONGER, (long long)c.held)));
        } else {
            EXPECT_EQ(run.after, WireCount(c.size - c.held) + content.substr((size_t)c.held));
            EXPECT_EQ(run.out,
                      Prompts(build) + Dots(c.dots) + ConsoleOf(build, Format(RESUME_DONE, c.size - c.held)));
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(run.errAsWritten, LineEndsOf(build, run.err));
    }
}

// --- Held sizes beyond a file of 2 GiB or more -------------------------------

// A held size past the file's end leaves no place to send from: the negative
// count goes out and no body byte after it, however far past the end the
// held size lies (past what the file system lets a file reach, where a seek
// there fails, too).
TEST_P(TuglineOnBothBuilds, HeldSizeBeyondALargeFileGetsTheNegativeCountAndNoByte)
{
    const Build& build = GetParam();
    const int64_t size = large::TWO_GIB + 4097;
    struct Case {
        const char* label;
        int64_t held;
    };
    const Case cases[] = {
        {"just past the end", size + 10},
        {"past the largest file of the file system (17 TiB)", 17LL << 40},
        {"2^62", 1LL << 62},
    };
    TempDir dir;
    large::SparseFile file(size, 7);
    ASSERT_TRUE(file.Write(dir.File("big.bin")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        large::RawLargeRun run = large::RunAgainstRawReceiver(build, "tugline", dir.Path(), Answers("big.bin"),
                                                              large::LargeAnswer(c.held), false, 8, file, 0);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.block, large::LargeRequest("big.bin"));
        EXPECT_EQ(run.announcement, large::Count64(size - c.held));
        EXPECT_EQ(run.body, 0) << "body bytes after the negative count";
        // Nothing can be sent: a refusal.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, Prompts(build));
        EXPECT_EQ(run.err, ConsoleOf(build, Format(HELD_LONGER, (long long)c.held)));
    }
}

// A classic receiver whose size lookup wraps to 32 bits answers the mark's
// four bytes, then waits for the announcement. The sender waits a bounded
// time for the held size, then refuses the receiver as classic: nothing more
// goes out.
TEST_P(TuglineOnBothBuilds, ReceiverThatAnswersOnlyTheMarkIsRefusedAfterTheWait)
{
    const Build& build = GetParam();
    // The sender's bound, and what a slow machine adds to it.
    const int64_t boundMs = 10000;
    const int64_t slackMs = build.windows ? 15000 : 5000;
    TempDir dir;
    large::SparseFile file(large::TWO_GIB + 4097, 7);
    ASSERT_TRUE(file.Write(dir.File("big.bin")));
    large::RawLargeRun run = large::RunAgainstRawReceiver(build, "tugline", dir.Path(), Answers("big.bin"),
                                                          large::MARKER, false, 8, file, 0);
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.block, large::LargeRequest("big.bin"));
    EXPECT_EQ(run.announcement, "") << "bytes after the name block";
    EXPECT_EQ(run.body, 0);
    EXPECT_GE(run.answeredMs, boundMs - 500) << "gave up before the held size could come";
    EXPECT_LE(run.answeredMs, boundMs + slackMs);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, Prompts(build));
    EXPECT_EQ(run.err, ConsoleOf(build, large::texts::RECEIVER_NOT_LARGE));
}

// --- Answers at the prompts ---------------------------------------------------

TEST_P(TuglineOnBothBuilds, AnswersAreWordsFromOneStreamHoweverTheyAreSpread)
{
    const Build& build = GetParam();
    struct Case {
        const char* label;
        std::string input;
    };
    // The port is read by the program's own parse, not the platform's: within
    // 32 bits only the low 16 bits count.
    const Case cases[] = {
        {"all three on one line", "127.0.0.1 9000 f\n"},
        {"one per line, blank lines between", "\n\n127.0.0.1\n\n9000\n\n\nf\n"},
        {"tabs, no final line break", "\t127.0.0.1\t 9000\tf"},
        {"a 19-character address", "127.000.000.0000001 9000 f\n"},
        {"port above 16 bits: 9000 + 65536", "127.0.0.1 74536 f\n"},
        {"negative port with the same low 16 bits", "127.0.0.1 -56536 f\n"},
        {"plus sign", "127.0.0.1 +9000 f\n"},
        {"leading zeros beyond ten digits", "127.0.0.1 0000000000009000 f\n"},
        {"largest 32-bit number with these low 16 bits", "127.0.0.1 2147427112 f\n"},
        {"smallest 32-bit number with these low 16 bits", "127.0.0.1 -2147474648 f\n"},
    };
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The listener says it holds the whole file: a short, complete dialogue.
        RawRun run = RunRaw(build, TUGLINE, dir.Path(), c.input, WireCount(3));
        ASSERT_TRUE(run.connected) << "no connection on port 9000";
        EXPECT_EQ(run.head, NameBlock("f"));
        EXPECT_EQ(run.out, Prompts(build) + ConsoleOf(build, ALREADY));
        EXPECT_EQ(run.exitCode, 0);
    }
}

TEST_P(TuglineOnBothBuilds, RefusesAnUnusableAddressOrPortWithoutConnecting)
{
    const Build& build = GetParam();
    struct Case {
        const char* label;
        std::string input;
        std::string out;
        const char* err;
    };
    const std::string addressPrompt = ConsoleOf(build, ADDRESS_PROMPT);
    const std::string connectPrompts = ConnectPrompts(build);
    const Case cases[] = {
        {"address of 20 characters", "127.000.000.00000001 9000 f\n", addressPrompt, ADDRESS_TOO_LONG},
        // Refused before the port is asked: a name is not looked up, and the
        // conversion would read other forms as another address.
        {"a host name", "localhost 9000 f\n", addressPrompt, ADDRESS_NOT_DOTTED},
        {"a name with dots", "receiver.example 9000 f\n", addressPrompt, ADDRESS_NOT_DOTTED},
        {"two parts", "127.1 9000 f\n", addressPrompt, ADDRESS_NOT_DOTTED},
        {"an octal part", "127.0.0.010 9000 f\n", addressPrompt, ADDRESS_NOT_DOTTED},
        {"a part beyond 255", "127.0.0.256 9000 f\n", addressPrompt, ADDRESS_NOT_DOTTED},
        {"port that is no number", "127.0.0.1 nine f\n", connectPrompts, PORT_NOT_NUMBER},
        // Beyond 32 bits a number is refused, not cut to some low bits.
        {"port of 2^32 + 9000", "127.0.0.1 4294976296 f\n", connectPrompts, PORT_NOT_NUMBER},
        {"port one above the 32-bit range", "127.0.0.1 2147483648 f\n", connectPrompts, PORT_NOT_NUMBER},
        {"port one below the 32-bit range", "127.0.0.1 -2147483649 f\n", connectPrompts, PORT_NOT_NUMBER},
        {"port of twenty digits", "127.0.0.1 18446744073709560616 f\n", connectPrompts, PORT_NOT_NUMBER},
        {"sign without digits", "127.0.0.1 - 9000 f\n", connectPrompts, PORT_NOT_NUMBER},
        // Only the low 16 bits count, and port 0 cannot be connected to.
        {"port 0", "127.0.0.1 0 f\n", connectPrompts, PORT_ZERO},
        {"port 65536, low 16 bits 0", "127.0.0.1 65536 f\n", connectPrompts, PORT_ZERO},
        {"port -65536, low 16 bits 0", "127.0.0.1 -65536 f\n", connectPrompts, PORT_ZERO},
        {"port -0", "127.0.0.1 -0 f\n", connectPrompts, PORT_ZERO},
        {"largest 32-bit number with low 16 bits 0", "127.0.0.1 2147418112 f\n", connectPrompts, PORT_ZERO},
        {"smallest 32-bit number", "127.0.0.1 -2147483648 f\n", connectPrompts, PORT_ZERO},
        {"no input at all", "", addressPrompt, NO_ANSWER},
        {"input ends before the port", "127.0.0.1\n", connectPrompts, NO_ANSWER},
    };
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    Listener listener;
    ASSERT_TRUE(listener.Listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = StartSender(build, TUGLINE, dir.Path(), c.input);
        EXPECT_EQ(p->Wait(build.waitMs), 1);
        std::string err = p->Stderr();
        EXPECT_EQ(WithoutCR(p->Stdout()), c.out);
        EXPECT_EQ(WithoutCR(err), ConsoleOf(build, c.err));
        EXPECT_EQ(err, LineEndsOf(build, WithoutCR(err)));
        // Ended, so a connection it made would be waiting by now.
        EXPECT_FALSE(listener.Accept(100).Connected());
    }
}

// --- Files it cannot send --------------------------------------------------------

// Each refusal of the file ends with 1 before a byte is sent, with a line that
// says which file, or that the input ended.
TEST_P(TuglineOnBothBuilds, RefusesAFileItCannotSendBeforeAnyByte)
{
    const Build& build = GetParam();
    struct Case {
        const char* label;
        std::string input;
        std::string err; // exact, or how the perror line starts when perror is set
        bool perror;
    };
    const Case cases[] = {
        {"name that does not open", Answers("missing.bin"), std::string(READ_FAILURE_START) + "missing.bin: ", true},
        {"input ends at the file-name prompt", "127.0.0.1 9000\n", NO_FILE_NAME, false},
        {"a directory", Answers("adir"), Format(SIZE_UNKNOWN, "adir"), false},
        // Its size reads 0, yet a read yields its text.
        {"a file of /proc", Answers("/proc/self/status"), Format(SIZE_UNKNOWN, "/proc/self/status"), false},
    };
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(build, TUGLINE, dir.Path(), c.input, WireCount(0));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, "") << "a byte reached the receiver";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, Prompts(build));
        if (c.perror) {
            std::string start = ConsoleOf(build, c.err);
            EXPECT_TRUE(StartsWith(run.err, start)) << run.err;
            EXPECT_GT(run.err.size(), start.size() + 1) << "no system text after the name";
            EXPECT_EQ(Occurrences(run.err, "\n"), 1) << run.err;
        } else {
            EXPECT_EQ(run.err, ConsoleOf(build, c.err));
        }
        EXPECT_EQ(run.errAsWritten, LineEndsOf(build, run.err));
    }
}

// --- How a transfer ends ---------------------------------------------------------

// Only the receiver's end tells whether it took the body: one that comes
// before tugline's own, or a reset, means it did not, and tugline ends with 2
// so that a script runs it again. 5000 bytes fit into the connection's
// buffers whatever the receiver does; 8 MiB do not.
TEST_P(TuglineOnBothBuilds, ReceiverThatGivesUpOnTheBodyMakesItEndWithTwo)
{
    const Build& build = GetParam();
    enum class End { CloseUnread, ResetAfterPart, ReadAllAndReset, ReadAllAndClose, SendMoreReadAllAndClose };
    struct Case {
        const char* label;
        End end;
        int size;
        int exitCode;
        // Under wine a reset that comes after tugline's end reads as an
        // orderly end (recv gives 0, SO_ERROR 0, no SIO_TCP_INFO).
        bool linuxOnly;
    };
    const Case cases[] = {
        {"closes after the announcement, the body unread", End::CloseUnread, 5000, 2, false},
        {"resets after 64 KiB of the body", End::ResetAfterPart, 8 << 20, 2, false},
        {"reads everything, then resets", End::ReadAllAndReset, 5000, 2, true},
        {"reads everything, then closes", End::ReadAllAndClose, 5000, 0, false},
        // No receiver of the protocol sends anything after the held size:
        // what this one did with the body nobody can say.
        {"sends bytes after the held size, reads everything, then closes", End::SendMoreReadAllAndClose, 5000, 2,
         false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        if (c.linuxOnly && build.windows) continue;
        SCOPED_TRACE(c.label);
        std::string content = RandomBytes((size_t)c.size, 31);
        WriteFile(dir.File("f"), content);
        Listener listener;
        ASSERT_TRUE(listener.Listening());
        auto p = StartSender(build, TUGLINE, dir.Path(), Answers("f"));
        Peer peer = listener.Accept(build.waitMs);
        ASSERT_TRUE(peer.Connected());
        ASSERT_EQ(peer.Receive(NAME_BLOCK, build.waitMs), NameBlock("f"));
        peer.Send(WireCount(0));
        ASSERT_EQ(peer.Receive(4, build.waitMs), WireCount(c.size));
        if (c.end == End::SendMoreReadAllAndClose) peer.Send("more");
        switch (c.end) {
        case End::CloseUnread: peer.Close(); break;
        case End::ResetAfterPart:
            EXPECT_EQ(peer.Receive(65536, build.waitMs).size(), 65536u);
            peer.Reset();
            break;
        case End::ReadAllAndReset:
            EXPECT_TRUE(peer.Receive(ALL, build.waitMs) == content);
            peer.Reset();
            break;
        case End::ReadAllAndClose:
        case End::SendMoreReadAllAndClose:
            // The end of the stream comes only with tugline's shutdown: it
            // waits for this close after it.
            EXPECT_TRUE(peer.Receive(ALL, build.waitMs) == content);
            peer.Close();
            break;
        }
        EXPECT_EQ(p->Wait(build.waitMs), c.exitCode);
        std::string out = WithoutCR(p->Stdout());
        ASSERT_TRUE(StartsWith(out, Prompts(build))) << out;
        std::string after = out.substr(Prompts(build).size());
        std::string err = WithoutCR(p->Stderr());
        if (c.exitCode == 0) {
            EXPECT_EQ(after, Dots(2) + ConsoleOf(build, Format(RESUME_DONE, c.size)));
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(after.find(ConsoleOf(build, "파일 전송 완료")), std::string::npos) << after;
        // A failed send or receive has its line after the dots; an end that
        // came before the wait for it, or during it, the line on standard
        // error. Which it is depends on when the end meets the last bytes.
        bool sendFailed = after.find("[send()] ") != std::string::npos;
        if (c.end == End::SendMoreReadAllAndClose) {
            EXPECT_EQ(after, Dots(2));
            EXPECT_EQ(err, ConsoleOf(build, UNASKED_BYTES));
        } else if (!sendFailed) {
            EXPECT_EQ(err, ConsoleOf(build, "서버가 파일을 끝까지 받지 않고 연결을 끊었습니다\n")) << after;
        }
    }
}
