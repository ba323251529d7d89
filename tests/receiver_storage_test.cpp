// The receiver's stored file at its limits: sizes no wire count holds, and
// writes that fail (a disk that fills up, a close that reports a failed write).
#include "expected_texts.h"
#include "harness.h"
#include "receiver_support.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace harness;
using namespace expected;
using namespace receivers;

namespace {

const int64_t GIB = 1LL << 30;

// A stored file of any size without the disk space: head, then a hole.
void MakeSparse(const std::string& path, const std::string& head, int64_t size)
{
    WriteFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0) << strerror(errno);
}

std::string ReadAt(const std::string& path, int64_t offset, size_t length)
{
    std::string bytes(length, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), length, (off_t)offset);
    if (fd >= 0) close(fd);
    bytes.resize(n < 0 ? 0 : (size_t)n);
    return bytes;
}

} // namespace

// --- Sizes no wire count holds -------------------------------------------------

class ReceiverLargeStoredFile : public testing::TestWithParam<int64_t> {};

TEST_P(ReceiverLargeStoredFile, ClosesWithoutSendingAWrappedSize)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File("big");
    MakeSparse(path, "HEAD", GetParam());
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("big") + WireCount(100) + RandomBytes(100, 37));
    ExpectClosedWithoutAnswer(peer);
    ASSERT_TRUE(receiver.WaitForText(STORED_TOO_LARGE));
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), Accepted(port, "big") + Console(STORED_TOO_LARGE) + next);
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_EQ(FileSize(path), GetParam());
    EXPECT_EQ(ReadAt(path, 0, 4), "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiverLargeStoredFile,
                         testing::Values(2 * GIB, 2 * GIB + 4096, 3 * GIB, 4 * GIB + 5),
                         [](const testing::TestParamInfo<int64_t>& row) {
                             return "Bytes" + std::to_string(row.param);
                         });

TEST(Receiver, BodyThatWouldPassTheLargestSizeStopsBeforeIt)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    const int64_t held = INT32_MAX - 5000;
    std::string path = receiver.Dir().File("edge");
    MakeSparse(path, "HEAD", held);
    std::string body = RandomBytes(10000, 41);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "edge", 10000, body), WireCount((int32_t)held));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));

    int64_t size = FileSize(path);
    EXPECT_LE(size, (int64_t)INT32_MAX);
    ASSERT_GE(size, held);
    EXPECT_EQ(ReadAt(path, 0, 4), "HEAD");
    std::string appended = ReadAt(path, held, (size_t)(size - held));
    EXPECT_TRUE(body.compare(0, appended.size(), appended) == 0) << "not a beginning of the body";
    EXPECT_EQ(receiver.Out(), Accepted(port, "edge") + ConsoleFormat(ANNOUNCED, 10000) +
                                  Console(BODY_AT_LIMIT) + Console(FAILURE) +
                                  ConsoleFormat(END, port));
}

// --- A write that fails -----------------------------------------------------------

// Where the failure shows: a disk that fills while the whole chunks go out,
// one that fills with the last, shorter piece (written once the stream has
// ended), and a write that fails only when the file is closed.
struct WriteFailureCase {
    const char* label;
    int64_t disk;   // the size of the receiver's disk; 0: the test's own disk
    int closeFault; // the error the stored file's close reports; 0: none
    int body;
    int reason;     // the error code of the file error line
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.label; }

class ReceiverWriteFailure : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(ReceiverWriteFailure, GivesTheFileErrorAndTheFailureVerdict)
{
    const WriteFailureCase& c = GetParam();
    TempDir dir;
    std::unique_ptr<SmallDisk> disk;
    if (c.disk > 0) {
        if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root (mount namespace and tmpfs)";
        disk = std::make_unique<SmallDisk>(dir.Path(), c.disk);
        ASSERT_TRUE(disk->Mounted());
    }
    std::string program = LinuxProgram("moorage");
    Process receiver(c.closeFault > 0 ? WithFaults(program, {"MOORAGE_FAULT_CLOSE=" + std::to_string(c.closeFault)})
                                      : std::vector<std::string>{program},
                     dir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));

    std::string body = RandomBytes((size_t)c.body, 43);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "full.bin", c.body, body), WireCount(0));
    ASSERT_TRUE(receiver.WaitForStdout(Console(END_PREFIX), 10000));

    EXPECT_EQ(WithoutCR(receiver.Stderr()), PerrorLine(FILE_IO_ERROR_START, c.reason));
    EXPECT_EQ(WithoutCR(receiver.Stdout()), Accepted(port, "full.bin") + Served(port, c.body, FAILURE));
    std::string stored = ReadFile(dir.File("full.bin"));
    if (c.closeFault > 0) {
        // Every write went through; only the close says that one did not.
        EXPECT_TRUE(stored == body) << stored.size() << " bytes stored";
    } else {
        EXPECT_LT(stored.size(), body.size());
        EXPECT_TRUE(StartsWith(body, stored)) << "not a beginning of the body";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverWriteFailure,
    // 16 KiB of disk take the body's four whole chunks; its last 100 bytes
    // do not fit.
    testing::Values(WriteFailureCase{"DiskFillsWhileReceiving", 64 * 1024, 0, 200 * 1024, ENOSPC},
                    WriteFailureCase{"DiskFillsWithTheLastPiece", 16 * 1024, 0, 16 * 1024 + 100, ENOSPC},
                    WriteFailureCase{"WriteFailsOnlyAtTheClose", 0, EIO, 40 * 1024, EIO}),
    ByLabel());
