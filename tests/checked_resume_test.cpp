// The checked form between the real programs: what tugline and regatta send
// with --verify (and for files of 2 GiB and more) toward what moorage holds,
// what each side says, and what the stored file holds afterwards; the
// receiver's reasons for not storing, told to the sender.
#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"
#include "receiver_support.h"
#include "sender_support.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace harness;
using namespace expected;
using namespace senders;
using receivers::ByLabel;

namespace {

const char* const FILE_NAME = "data.bin";
const size_t SIZE = 10000;
const size_t HELD = 3000;

// What stands under the name in the receiver's folder before the sender runs.
enum class Stored { Nothing, TrueBeginning, OtherBeginning, ChangedInside, Whole, OtherWhole, Directory, Immutable };

struct Case {
    const char* label;
    const char* sender;
    Stored stored;
    int exitCode;
    std::string out;  // the sender's standard output after the prompts, UTF-8 (regatta's time left out)
    std::string err;  // the sender's standard error, UTF-8
    std::string said; // the receiver's lines after the name line, UTF-8
    std::string errOfReceiver;
    bool complete;    // the stored file ends as the source; else as it was
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

const std::string SOURCE = RandomBytes(SIZE, 41);
const std::string OTHER = RandomBytes(SIZE, 43);

std::string StoredBytes(Stored stored)
{
    switch (stored) {
    case Stored::TrueBeginning:
    case Stored::Immutable:
        return SOURCE.substr(0, HELD);
    case Stored::OtherBeginning:
        return OTHER.substr(0, HELD);
    case Stored::ChangedInside: {
        std::string bytes = SOURCE.substr(0, HELD);
        bytes[HELD / 2] = (char)~bytes[HELD / 2];
        return bytes;
    }
    case Stored::Whole:
        return SOURCE;
    case Stored::OtherWhole:
        return OTHER;
    default:
        return "";
    }
}

// Sets or clears the immutable flag: then not even root may append.
bool SetImmutable(const std::string& path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

std::string Done(size_t count) { return Format(RESUME_DONE, (int)count); }
std::string Verdict(size_t announced) { return Format(ANNOUNCED, (int)announced) + SUCCESS; }
const std::string NOT_OURS = BEGINNING_NOT_OURS;
const std::string DIFFERS_LINE = BEGINNING_DIFFERS;

const Case CASES[] = {
    {"NothingHeld", "tugline", Stored::Nothing, 0, Dots(3) + Done(SIZE), "", Verdict(SIZE), "", true},
    {"SourceGrownSince", "tugline", Stored::TrueBeginning, 0, Dots(2) + Done(SIZE - HELD), "", Verdict(SIZE - HELD), "",
     true},
    {"AnotherFileOfThatName", "tugline", Stored::OtherBeginning, 1, "", NOT_OURS, DIFFERS_LINE, "", false},
    {"SourceChangedInsideTheHeldPart", "tugline", Stored::ChangedInside, 1, "", NOT_OURS, DIFFERS_LINE, "", false},
    {"WholeFileHeld", "tugline", Stored::Whole, 0, ALREADY, "", ZERO, "", true},
    {"AnotherFileOfTheSameSizeHeld", "tugline", Stored::OtherWhole, 1, "", NOT_OURS, DIFFERS_LINE, "", false},
    {"NameIsADirectory", "tugline", Stored::Directory, 1, "", STORE_NAMES_NO_FILE, "", "파일 입출력 오류: ", false},
    {"FileDoesNotOpen", "tugline", Stored::Immutable, 1, "", STORE_DOES_NOT_OPEN, "", "파일 입출력 오류: ", false},
    {"RegattaNothingHeld", "regatta", Stored::Nothing, 0, "", "", Verdict(SIZE), "", true},
    {"RegattaTrueBeginningHeld", "regatta", Stored::TrueBeginning, 1, Format(HOLDS_SOME, (int)HELD), "", ZERO, "",
     false},
    {"RegattaAnotherFileOfThatName", "regatta", Stored::OtherBeginning, 1, "", NOT_OURS, DIFFERS_LINE, "", false},
};

class CheckedResume : public testing::TestWithParam<Case> {};

TEST_P(CheckedResume, TailGoesOnlyBehindTheFilesOwnBeginning)
{
    const Case& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File(FILE_NAME);
    std::string before = StoredBytes(c.stored);
    if (c.stored == Stored::Directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << strerror(errno);
    } else if (c.stored != Stored::Nothing) {
        WriteFile(path, before);
    }
    if (c.stored == Stored::Immutable) {
        ASSERT_TRUE(SetImmutable(path, true)) << "no immutable flag here";
    }

    TempDir senderDir;
    WriteFile(senderDir.File(FILE_NAME), SOURCE);
    Outcome sent = RunToEnd({LinuxProgram(c.sender), "--verify"}, senderDir.Path(), Answers(FILE_NAME), WAIT_MS);
    if (c.stored == Stored::Immutable) SetImmutable(path, false);

    EXPECT_EQ(sent.exitCode, c.exitCode) << sent.err;
    std::string want = Prompts() + Console(c.out);
    EXPECT_EQ(sent.out.substr(0, want.size()), want);
    EXPECT_EQ(sent.err, Console(c.err));
    // The next connection is served: this one is over, and said its lines.
    receivers::NextTransfer(receiver, c.said.find(SUCCESS) != std::string::npos ? 2 : 1);
    std::string out = receiver.Out();
    std::string said = Console(NAME_START) + FILE_NAME + "\n" + Console(c.said);
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_TRUE(StartsWith(receiver.Err(), Console(c.errOfReceiver))) << receiver.Err();
    EXPECT_EQ(receiver.Err().empty(), c.errOfReceiver.empty()) << receiver.Err();
    if (c.stored != Stored::Directory) {
        EXPECT_TRUE(ReadFile(path) == (c.complete ? SOURCE : before));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckedResume, testing::ValuesIn(CASES), ByLabel());

} // namespace

namespace {

// tugline --verify from a fresh folder with the source given.
Outcome SendChecked(const std::string& source)
{
    TempDir senderDir;
    WriteFile(senderDir.File(FILE_NAME), source);
    return RunToEnd({LinuxProgram("tugline"), "--verify"}, senderDir.Path(), Answers(FILE_NAME), WAIT_MS);
}

} // namespace

// A disk that fills during the body: the receiver says so in its receipt,
// the sender tells it and ends with 2, and once there is room the next run
// goes on from what was stored.
TEST(CheckedStorage, FullDiskIsToldAndTheNextRunGoesOnOnceThereIsRoom)
{
    if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root (mount namespace and tmpfs)";
    TempDir receiverDir;
    SmallDisk disk(receiverDir.Path(), 1 << 20);
    ASSERT_TRUE(disk.Mounted());
    Process receiver({LinuxProgram("moorage")}, receiverDir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));
    const std::string source = RandomBytes(2 * (1 << 20) + 5000, 47);

    Outcome full = SendChecked(source);
    EXPECT_EQ(full.exitCode, 2) << full.err;
    EXPECT_NE(full.err.find(Console(STORE_DISK_FULL)), std::string::npos) << full.err;
    std::string stored = ReadFile(receiverDir.File(FILE_NAME));
    EXPECT_LT(stored.size(), source.size());
    EXPECT_TRUE(StartsWith(source, stored)) << "the stored file is no beginning of the source";

    ASSERT_TRUE(disk.Grow(8 << 20));
    Outcome rest = SendChecked(source);
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_TRUE(ReadFile(receiverDir.File(FILE_NAME)) == source);
}

// A file that the receiver may not grow (its limit on file sizes here): the
// sender is told that the file is at its largest size and ends with 1, on
// the first run and on the next, which changes nothing.
TEST(CheckedStorage, FileAtItsLargestSizeIsRefusedAgainAndAgain)
{
    const int64_t limit = 256 * 1024;
    RunningReceiver receiver({"bash", "-c", "trap '' XFSZ; ulimit -f 256; exec " + LinuxProgram("moorage")});
    ASSERT_TRUE(receiver.Listening());
    const std::string source = RandomBytes(600 * 1024, 59);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Outcome refused = SendChecked(source);
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find(Console(STORE_AT_LARGEST)), std::string::npos) << refused.err;
        EXPECT_TRUE(ReadFile(receiver.Dir().File(FILE_NAME)) == source.substr(0, (size_t)limit));
    }
}
