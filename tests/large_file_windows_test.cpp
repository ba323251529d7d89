// Files of 2 GiB and more between the Windows build under wine and the Linux
// build, both ways: a tail across the 2 GiB boundary and one beyond it
// completes the stored file, and regatta toward a receiver holding more than
// 32 bits' worth sends nothing. Sources and stored beginnings are sparse.
#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace harness;
using namespace large;

namespace {

const char* const NAME = "big.bin";

struct Case {
    const char* label;
    bool windowsReceiver;
    const char* sender;
    bool windowsSender;
    int64_t size;
    int64_t stored;
    std::string out;  // the sender's lines after the prompts, UTF-8
    std::string said; // the receiver's lines after the name line, UTF-8
    int64_t after;    // the stored size afterwards
    std::string err = ""; // the sender's standard error, UTF-8
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string DotsFor(int64_t count) { return std::string((size_t)((count + 4095) / 4096), '.'); }

std::string Resumed(int64_t tail) { return DotsFor(tail) + texts::ResumeDone(tail); }
std::string Received(int64_t tail) { return texts::Announced(tail) + expected::SUCCESS; }

const Case CASES[] = {
    {"TuglineToWindowsReceiverAcrossTheBoundary", true, "tugline", false, TWO_GIB + MiB, TWO_GIB - MiB,
     Resumed(2 * MiB), Received(2 * MiB), TWO_GIB + MiB},
    {"WindowsTuglineAcrossTheBoundary", false, "tugline", true, TWO_GIB + MiB, TWO_GIB - MiB, Resumed(2 * MiB),
     Received(2 * MiB), TWO_GIB + MiB},
    {"TuglineToWindowsReceiverBeyondTheBoundary", true, "tugline", false, 3 * GiB + 3 * MiB + 5, 3 * GiB + MiB,
     Resumed(2 * MiB + 5), Received(2 * MiB + 5), 3 * GiB + 3 * MiB + 5},
    {"WindowsTuglineBeyondTheBoundary", false, "tugline", true, 3 * GiB + 3 * MiB + 5, 3 * GiB + MiB,
     Resumed(2 * MiB + 5), Received(2 * MiB + 5), 3 * GiB + 3 * MiB + 5},
    // Held bytes beyond the file's end are no beginning of it: the receiver
    // is told so, and appends nothing.
    {"RegattaToWindowsReceiverHoldingMore", true, "regatta", false, 3 * GiB, 3 * GiB + 5, "",
     expected::BEGINNING_DIFFERS, 3 * GiB + 5, texts::HeldLonger(3 * GiB + 5)},
    {"WindowsRegattaTowardMoreHeld", false, "regatta", true, 3 * GiB, 3 * GiB + 5, "", expected::BEGINNING_DIFFERS,
     3 * GiB + 5, texts::HeldLonger(3 * GiB + 5)},
};

const Build& BuildOf(bool windows) { return windows ? WINDOWS_BUILD : LINUX_BUILD; }

class LargeAcrossBuilds : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { JoinWineSession(); }
};

TEST_P(LargeAcrossBuilds, StoredFileEndsAsTheSendersAndEachSideSaysSo)
{
    const Case& c = GetParam();
    RunningReceiver receiver(Command(BuildOf(c.windowsReceiver), "moorage"), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    TempDir senderDir;
    SparseFile source(c.size, 23);
    SparseFile stored(std::max(c.size, c.stored), 23);
    ASSERT_TRUE(source.Write(senderDir.File(NAME)));
    ASSERT_TRUE(stored.WriteBeginning(receiver.Dir().File(NAME), c.stored));

    Outcome sent = RunToEnd(Command(BuildOf(c.windowsSender), c.sender), senderDir.Path(),
                            std::string("127.0.0.1 9000 ") + NAME + "\n", WINE_TRANSFER_MS);
    // regatta meets held bytes in every case here: its refusal.
    EXPECT_EQ(sent.exitCode, std::string(c.sender) == "regatta" ? 1 : 0) << sent.err;
    std::string prompts =
        std::string(expected::ADDRESS_PROMPT) + expected::PORT_PROMPT + expected::FILE_PROMPT;
    EXPECT_EQ(TextDiffers(WithoutCR(sent.out), ConsoleOf(BuildOf(c.windowsSender), prompts + c.out)), "");
    EXPECT_EQ(WithoutCR(sent.err), ConsoleOf(BuildOf(c.windowsSender), c.err));
    // The last line without its line break, which the Windows build writes
    // as CR LF.
    std::string last = c.after > c.stored ? std::string(expected::END_PREFIX) : c.said;
    if (!last.empty() && last.back() == '\n') last.pop_back();
    ASSERT_TRUE(receiver.Proc().WaitForStdout(ConsoleOf(BuildOf(c.windowsReceiver), last), WINE_TRANSFER_MS))
        << receiver.Out();
    std::string said = ConsoleOf(BuildOf(c.windowsReceiver), std::string(expected::NAME_START) + NAME + "\n" + c.said);
    EXPECT_NE(receiver.Out().find(said), std::string::npos) << receiver.Out();
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_EQ(stored.Differs(receiver.Dir().File(NAME), c.stored - 4096, c.after), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeAcrossBuilds, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.label; });

} // namespace
