// One whole transfer of some 3 GiB end to end: the receiver stores every
// byte (the sparse source's holes arrive as real zeros), so this case costs
// 3 GiB of disk while it runs, and is labelled long.
#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"
#include "sender_support.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace harness;
using namespace large;
using namespace senders;

namespace {

int64_t FreeBytes(const std::string& path)
{
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return 0;
    return (int64_t)fs.f_bavail * (int64_t)fs.f_frsize;
}

TEST(LargeWhole, TuglineSendsThreeGiBThatArriveByteIdentical)
{
    const int64_t size = 3 * GiB + 4097;
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    if (FreeBytes(receiver.Dir().Path()) < size + GiB) {
        GTEST_SKIP() << "needs " << (size + GiB) / GiB << " GiB free beside " << receiver.Dir().Path();
    }
    TempDir senderDir;
    SparseFile source(size, 29);
    ASSERT_TRUE(source.Write(senderDir.File("whole.bin")));

    Outcome sent = RunToEnd({LinuxProgram("tugline")}, senderDir.Path(), Answers("whole.bin"), 240000);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    std::string dots((size_t)((size + 4095) / 4096), '.');
    EXPECT_EQ(TextDiffers(sent.out, Prompts() + dots + Console(texts::ResumeDone(size))), "");
    EXPECT_EQ(sent.err, "");
    ASSERT_TRUE(receiver.WaitForText(expected::END_PREFIX));
    std::string said = Console(expected::NAME_START) + "whole.bin\n" + Console(texts::Announced(size)) +
                       Console(expected::SUCCESS);
    EXPECT_NE(receiver.Out().find(said), std::string::npos) << receiver.Out();
    EXPECT_EQ(source.Differs(receiver.Dir().File("whole.bin"), 0, size), "");
}

} // namespace
