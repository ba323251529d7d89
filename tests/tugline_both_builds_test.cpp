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

// A held size past the file's end leaves no place to send from: the verdict
// says the held bytes differ, and no count and no body byte follow it, however far past the end the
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
                                                              large::CheckedAnswer(c.held), false, 9, file, 0, true);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.block, large::CheckedRequest("big.bin"));
        // The held bytes cannot be the file's beginning: no count goes out.
        EXPECT_EQ(run.announcement, large::DIFFERS);
        EXPECT_EQ(run.body, 0) << "body bytes after the verdict";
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
                                                          large::CHECKED_MARK, false, 9, file, 0, true);
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.block, large::CheckedRequest("big.bin"));
    EXPECT_EQ(run.announcement, "") << "bytes after the name block";
    EXPECT_EQ(run.body, 0);
    EXPECT_GE(run.answeredMs, boundMs - 500) << "gave up before the held size could come";
    EXPECT_LE(run.answeredMs, boundMs + slackMs);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, Prompts(build));
    EXPECT_EQ(run.err, ConsoleOf(build, RECEIVER_CANNOT_CHECK));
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
            EXPECT_TRUE(IsPerrorLine(run.err, ConsoleOf(build, c.err))) << "no system text after the name: " << run.err;
        } else {
            EXPECT_EQ(run.err, ConsoleOf(build, c.err));
        }
        EXPECT_EQ(run.errAsWritten, LineEndsOf(build, run.err));
    }
}

// --- The checked form: --verify toward a raw receiver ------------------------

namespace {

const int CHECKED_SIZE = 10000;

struct CheckedCase {
    const char* label;
    const SenderProgram* program;
    std::string answer;
    bool closeAfterAnswer;
    bool digest;        // the receiver sends the digest of held
    std::string held;   // the bytes the receiver says it holds
    Receipt receipt;
    int receiptState;
    std::string verdict;    // wanted after the digest ("" for none)
    int64_t announced;      // wanted after the verdict; -1: nothing at all, -2: nothing checked here
    int exitCode;
    std::string out;        // after the prompts, UTF-8 (regatta's time line left out)
    std::string err;        // UTF-8
};

// Runs the rows on the build: a file of CHECKED_SIZE random bytes, sent with
// --verify toward a raw receiver that follows the row's script.
void RunCheckedRows(const Build& build, const std::vector<CheckedCase>& rows)
{
    TempDir dir;
    const std::string content = RandomBytes(CHECKED_SIZE, 29);
    WriteFile(dir.File("data.bin"), content);
    for (const CheckedCase& c : rows) {
        SCOPED_TRACE(c.label);
        CheckedScript script{c.answer, c.closeAfterAnswer, c.digest, c.held, c.receipt, c.receiptState};
        CheckedRun run = RunChecked(CommandWith(build, *c.program, {"--verify"}), build.waitMs, dir.Path(),
                                    Answers("data.bin"), script);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.block, large::CheckedRequest("data.bin"));
        EXPECT_EQ(run.verdict, c.verdict);
        if (c.announced == -1) {
            EXPECT_EQ(run.rest, "") << "bytes after the verdict";
        }
        if (c.announced >= 0) {
            int64_t from = CHECKED_SIZE - c.announced;
            EXPECT_TRUE(run.rest == large::Count64(c.announced) + content.substr((size_t)from))
                << "not the announcement of " << c.announced << " and the file from " << from;
        }
        EXPECT_EQ(run.exitCode, c.exitCode);
        std::string want = Prompts(build) + ConsoleOf(build, c.out);
        EXPECT_EQ(run.out.substr(0, want.size()), want);
        if (c.program == &TUGLINE) {
            EXPECT_EQ(run.out, want);
        }
        EXPECT_EQ(run.err, ConsoleOf(build, c.err));
        EXPECT_EQ(run.errAsWritten, LineEndsOf(build, run.err));
    }
}

std::string Beginning(const std::string& content, size_t n) { return content.substr(0, n); }

} // namespace

// What tugline does with the held bytes: the tail only behind a true
// beginning of the file, nothing behind any other bytes, and nothing toward
// a receiver that cannot check or whose answer cannot be used.
TEST_P(TuglineOnBothBuilds, VerifySendsTheTailOnlyBehindTheFilesOwnBeginning)
{
    const Build& build = GetParam();
    const std::string content = RandomBytes(CHECKED_SIZE, 29);
    const std::string other = RandomBytes(CHECKED_SIZE, 31);
    const std::string ok = "";
    const std::vector<CheckedCase> rows = {
        {"nothing held", &TUGLINE, large::CheckedAnswer(0), false, true, "", Receipt::Right, 0, large::AGREES,
         CHECKED_SIZE, 0, Dots(3) + Format(RESUME_DONE, CHECKED_SIZE), ok},
        {"a true beginning held", &TUGLINE, large::CheckedAnswer(3000), false, true, Beginning(content, 3000),
         Receipt::Right, 0, large::AGREES, 7000, 0, Dots(2) + Format(RESUME_DONE, 7000), ok},
        {"another file's beginning held", &TUGLINE, large::CheckedAnswer(3000), false, true, Beginning(other, 3000),
         Receipt::Right, 0, large::DIFFERS, -1, 1, "", BEGINNING_NOT_OURS},
        {"the whole file held", &TUGLINE, large::CheckedAnswer(CHECKED_SIZE), false, true, content, Receipt::Right, 0,
         large::AGREES, -1, 0, ALREADY, ok},
        {"another file of the same size held", &TUGLINE, large::CheckedAnswer(CHECKED_SIZE), false, true, other,
         Receipt::Right, 0, large::DIFFERS, -1, 1, "", BEGINNING_NOT_OURS},
        {"more held than the file has", &TUGLINE, large::CheckedAnswer(CHECKED_SIZE + 10), false, true,
         content + "0123456789", Receipt::Right, 0, large::DIFFERS, -1, 1, "",
         Format(HELD_LONGER, (long long)CHECKED_SIZE + 10)},
        {"no digest after the answer", &TUGLINE, large::CheckedAnswer(3000), true, false, "", Receipt::Right, 0, "",
         -1, 255, "", NO_DIGEST},
        {"classic receiver holding nothing", &TUGLINE, WireCount(0), false, false, "", Receipt::Right, 0, "", -1, 1,
         "", RECEIVER_CANNOT_CHECK},
        {"classic receiver holding bytes", &TUGLINE, WireCount(3000), false, false, "", Receipt::Right, 0, "", -1, 1,
         "", RECEIVER_CANNOT_CHECK},
        {"answer cut short after the mark", &TUGLINE, large::CHECKED_MARK + large::Count64(0).substr(0, 3), true,
         false, "", Receipt::Right, 0, "", -1, 255, "", NO_HELD_SIZE},
        {"negative held size", &TUGLINE, large::CheckedAnswer(-1), false, false, "", Receipt::Right, 0, "", -1, 255,
         "", Format(BAD_HELD_SIZE, -1)},
    };
    RunCheckedRows(build, rows);
}

// Done only on a whole receipt that shows every byte sent and the digest of
// the file; the receiver's reasons for not storing, with their codes.
TEST_P(TuglineOnBothBuilds, VerifyIsDoneOnlyOnARightReceipt)
{
    const Build& build = GetParam();
    const std::string content = RandomBytes(CHECKED_SIZE, 29);
    const std::string held = Beginning(content, 3000);
    const std::string dots = Dots(2);
    auto row = [&](const char* label, Receipt receipt, int state, int code, const std::string& err) {
        return CheckedCase{label, &TUGLINE, large::CheckedAnswer(3000), false, true, held, receipt, state,
                           large::AGREES, 7000, code, dots, err};
    };
    auto refused = [&](const char* label, int state, int code, const std::string& err) {
        return CheckedCase{label, &TUGLINE, large::CheckedAnswer(3000, state), false, false, "", Receipt::Right, 0,
                           "", -1, code, "", err};
    };
    const std::vector<CheckedCase> rows = {
        row("receipt with a wrong digest", Receipt::WrongDigest, 0, 2, RECEIPT_DIFFERS),
        row("receipt with a wrong count", Receipt::WrongCount, 0, 2, RECEIPT_DIFFERS),
        row("no receipt", Receipt::None, 0, 2, NO_RECEIPT),
        row("receipt cut short", Receipt::Short, 0, 2, NO_RECEIPT),
        row("receipt: the disk is full", Receipt::State, 4, 2, STORE_DISK_FULL),
        row("receipt: a write failed", Receipt::State, 5, 2, STORE_WRITE_FAILED),
        row("receipt: the file does not open", Receipt::State, 2, 1, STORE_DOES_NOT_OPEN),
        row("receipt: a byte that is no state", Receipt::State, 77, 2, Format(BAD_STATE, 77)),
        refused("answer: the name names no file", 1, 1, STORE_NAMES_NO_FILE),
        refused("answer: the file does not open", 2, 1, STORE_DOES_NOT_OPEN),
        refused("answer: the file is at its largest size", 3, 1, STORE_AT_LARGEST),
        refused("answer: a byte that is no state", 200, 255, Format(BAD_STATE, 200)),
    };
    RunCheckedRows(build, rows);
}

// regatta keeps its rule, toward held bytes that are checked first, and is
// done only on a right receipt.
TEST_P(TuglineOnBothBuilds, RegattaVerifyChecksTheHeldBytesAndTakesTheReceipt)
{
    const Build& build = GetParam();
    const std::string content = RandomBytes(CHECKED_SIZE, 29);
    const std::string other = RandomBytes(CHECKED_SIZE, 31);
    const std::string progress = Format(PROGRESS, 40) + Format(PROGRESS, 81) + Format(PROGRESS, 100);
    const std::vector<CheckedCase> rows = {
        {"nothing held", &REGATTA, large::CheckedAnswer(0), false, true, "", Receipt::Right, 0, large::AGREES,
         CHECKED_SIZE, 0, progress + Format(TIMED_DONE, CHECKED_SIZE), ""},
        {"a true beginning held", &REGATTA, large::CheckedAnswer(3000), false, true, Beginning(content, 3000),
         Receipt::Right, 0, large::AGREES, -1, 1, Format(HOLDS_SOME, 3000), ""},
        {"another file's beginning held", &REGATTA, large::CheckedAnswer(3000), false, true, Beginning(other, 3000),
         Receipt::Right, 0, large::DIFFERS, -1, 1, "", BEGINNING_NOT_OURS},
        {"the whole file held", &REGATTA, large::CheckedAnswer(CHECKED_SIZE), false, true, content, Receipt::Right, 0,
         large::AGREES, -1, 0, ALREADY, ""},
        {"receipt with a wrong digest", &REGATTA, large::CheckedAnswer(0), false, true, "", Receipt::WrongDigest, 0,
         large::AGREES, CHECKED_SIZE, 2, progress, RECEIPT_DIFFERS},
    };
    RunCheckedRows(build, rows);
}
