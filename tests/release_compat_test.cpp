// The current programs against our release 1.1.0, built from its commit by
// the fixture (tests/release/build.sh): its large form is still served, a
// current sender toward its receiver transfers as before in the classic form
// and refuses, nothing sent, where it would need the check.
#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"
#include "receiver_support.h"
#include "sender_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace harness;
using namespace senders;
using receivers::ByLabel;

namespace {

const char* const NAME = "data.bin";

std::string Release(const std::string& program) { return std::string(MOORAGE_RELEASE_BIN_DIR) + "/" + program; }

// Who speaks to whom: the release's program on one side, the current one on
// the other.
struct Case {
    const char* label;
    bool releaseReceiver; // else the release's sender toward the current receiver
    const char* sender;
    bool verify;
    int64_t size;    // of the sparse source
    int64_t stored;  // bytes of it stored before; -1 none
    int exitCode;
    std::string err; // the current sender's standard error, UTF-8 (the release's is not read)
    int64_t after;   // the stored file's size afterwards, a beginning of the source; -1 none
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

const int64_t SMALL = 300000;
const int64_t LARGE = large::TWO_GIB + 5000;
const std::string CANNOT = expected::RECEIVER_CANNOT_CHECK;

const Case CASES[] = {
    {"TuglineWithoutOptionResumesAsBefore", true, "tugline", false, SMALL, 100000, 0, "", SMALL},
    {"TuglineVerifyTowardHeldBytesIsRefused", true, "tugline", true, SMALL, 100000, 1, CANNOT, 100000},
    {"TuglineVerifyTowardNothingHeldIsRefused", true, "tugline", true, SMALL, -1, 1, CANNOT, -1},
    {"RegattaVerifyTowardNothingHeldIsRefused", true, "regatta", true, SMALL, -1, 1, CANNOT, -1},
    {"RegattaWithoutOptionSendsAsBefore", true, "regatta", false, SMALL, -1, 0, "", SMALL},
    {"TuglineLargeFileIsRefused", true, "tugline", false, LARGE, -1, 1, CANNOT, -1},
    {"ReleaseTuglineLargeFormIsServed", false, "tugline", false, LARGE, large::TWO_GIB - large::MiB, 0, "", LARGE},
    {"ReleaseTuglineClassicIsServed", false, "tugline", false, SMALL, 100000, 0, "", SMALL},
    {"ReleaseRegattaClassicIsServed", false, "regatta", false, SMALL, -1, 0, "", SMALL},
};

class AgainstRelease : public testing::TestWithParam<Case> {};

TEST_P(AgainstRelease, TransfersCorrectlyOrRefusesWithNothingSpoiled)
{
    // The fixture skips where the history lacks the release (a shallow clone).
    if (access(Release("moorage").c_str(), X_OK) != 0) GTEST_SKIP() << "release 1.1.0 is not built";
    const Case& c = GetParam();
    RunningReceiver receiver(std::vector<std::string>{c.releaseReceiver ? Release("moorage") : LinuxProgram("moorage")});
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File(NAME);
    large::SparseFile source(c.size, 53);
    if (c.stored >= 0) {
        ASSERT_TRUE(source.WriteBeginning(path, c.stored));
    }
    TempDir senderDir;
    ASSERT_TRUE(source.Write(senderDir.File(NAME)));

    std::vector<std::string> argv{c.releaseReceiver ? LinuxProgram(c.sender) : Release(c.sender)};
    if (c.verify) argv.push_back("--verify");
    Outcome sent = RunToEnd(argv, senderDir.Path(), Answers(NAME), WAIT_MS);
    EXPECT_EQ(sent.exitCode, c.exitCode) << sent.err;
    if (c.releaseReceiver) {
        EXPECT_EQ(sent.err, Console(c.err));
    }
    // The receiver is done with the connection once the next one is served.
    receivers::NextTransfer(receiver, c.after > std::max<int64_t>(c.stored, 0) ? 2 : 1);
    if (c.after < 0) {
        EXPECT_FALSE(FileExists(path)) << "a file was made";
    } else {
        EXPECT_EQ(source.Differs(path, std::max<int64_t>(c.stored - 4096, 0), c.after), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstRelease, testing::ValuesIn(CASES), ByLabel());

} // namespace
