// Interrupted 64 MiB transfers: the sender killed, the connection reset, the
// receiver killed and restarted, the disk full under the receiver; each at
// several points of the body; tugline killed three times in one file; the
// retry loop across a killed receiver. Whatever the interruption, the stored
// file is a beginning of the source, and tugline then completes it byte for
// byte. (Beyond 2 GiB: large_file_test; across the builds: windows_test.)
#include "expected_texts.h"
#include "harness.h"
#include "sender_support.h"
#include "small_disk.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>

using namespace harness;

namespace {

const int32_t TOTAL = 64 << 20;
const int64_t MiB = 1 << 20;
const char* const NAME = "source.bin";
const int WAIT_MS = 60000;
const int MAX_RUNS = 3;

enum class Cut { SenderKilled, ConnectionReset, ReceiverKilled, DiskFull };

struct Case {
    const char* label;
    Cut cut;
    int64_t point; // bytes stored when the interruption comes (the disk's size for DiskFull)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string Source()
{
    std::mt19937_64 gen(64);
    std::string bytes((size_t)TOTAL, '\0');
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t v = gen();
        memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}


class Interruptions : public ::testing::TestWithParam<Case> {
protected:
    void StartReceiver()
    {
        receiver.reset();
        receiver = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("moorage")},
                                             receiverDir.Path());
        ASSERT_TRUE(WaitForListen(9000, 10000)) << "the receiver did not start listening";
        out = std::make_unique<OutputTail>(receiver->Pid(), 1);
        err = std::make_unique<OutputTail>(receiver->Pid(), 2);
    }

    std::unique_ptr<Process> StartTugline()
    {
        auto p = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("tugline")}, senderDir.Path());
        p->Write(std::string("127.0.0.1 9000 ") + NAME + "\n");
        p->CloseInput();
        return p;
    }

    std::string Stored() const { return receiverDir.File(NAME); }

    // The receiver finished the connection it serves (its end line).
    std::string WaitForReceiverEnd(const std::string& what)
    {
        EXPECT_TRUE(out->WaitFor(Console(expected::END_START), WAIT_MS))
            << what << ": the receiver did not end the connection:\n"
            << receiver->Stdout().substr(receiver->Stdout().size() > 2000 ? receiver->Stdout().size() - 2000 : 0)
            << receiver->Stderr();
        return out->Take();
    }

    // The stored file is a beginning of the source, and was cut short.
    void ExpectInterruptedPrefix(const std::string& what)
    {
        std::string stored = ReadFile(Stored());
        printf("%s: %zu of %d bytes stored at the interruption\n", what.c_str(), stored.size(), TOTAL);
        EXPECT_LT((int64_t)stored.size(), (int64_t)TOTAL)
            << what << ": the body was complete before the interruption reached it";
        EXPECT_TRUE(StartsWith(source, stored)) << what << ": the stored file is no beginning of the source ("
                                              << stored.size() << " bytes)";
    }

    // Runs tugline until the file is complete, a bounded number of times;
    // every run must report completion and the receiver success.
    void CompleteWithTugline()
    {
        for (int run = 1; run <= MAX_RUNS && FileSize(Stored()) < TOTAL; ++run) {
            int64_t held = std::max<int64_t>(0, FileSize(Stored()));
            std::string what = "completing run " + std::to_string(run);
            auto p = StartTugline();
            int code = p->Wait(WAIT_MS);
            std::string verdict = WaitForReceiverEnd(what);
            EXPECT_EQ(code, 0) << what << ": tugline ended with " << code << ":\n" << p->Stderr();
            std::string done = ConsoleFormat(expected::RESUME_DONE, (int)(TOTAL - held));
            EXPECT_NE(WithoutCR(p->Stdout()).find(done), std::string::npos)
                << what << ": tugline did not report sending the missing " << TOTAL - held << " bytes:\n"
                << p->Stderr();
            EXPECT_NE(verdict.find(Console(expected::SUCCESS)), std::string::npos)
                << what << ": the receiver did not report success:\n" << verdict;
            EXPECT_TRUE(StartsWith(source, ReadFile(Stored()))) << what << ": the stored file is no beginning of the source";
        }
        ASSERT_EQ(FileSize(Stored()), (int64_t)TOTAL) << "not complete after " << MAX_RUNS << " tugline runs";
        EXPECT_TRUE(ReadFile(Stored()) == source) << "the completed file differs from the source";
        // One more run finds nothing missing.
        Outcome again = RunToEnd({LinuxProgram("tugline")}, senderDir.Path(),
                                 std::string("127.0.0.1 9000 ") + NAME + "\n", WAIT_MS);
        EXPECT_NE(again.out.find(Console(expected::ALREADY)), std::string::npos) << again.out << again.err;
    }

    // Runs tugline and the receiver in turns until the stored file holds at
    // least point bytes, and returns with both stopped and tugline provably
    // short of the end of the source: it has not read all of it.
    void StopBothAt(Process& tugline, int64_t point)
    {
        ASSERT_TRUE(StepUntilStored(tugline, *receiver, Stored(), point, WAIT_MS))
            << "the body never reached " << point;
        int64_t read = ReadOffset(tugline.Pid(), senderDir.File(NAME));
        printf("stopped at %lld bytes stored, %lld read by tugline\n", (long long)FileSize(Stored()),
               (long long)read);
        ASSERT_GE(read, point) << "tugline does not hold the source open";
        ASSERT_LT(read, (int64_t)TOTAL) << "tugline had read the whole source before the interruption";
    }

    void SenderKilled(int64_t point)
    {
        StartReceiver();
        ASSERT_TRUE(receiver->Stop());
        auto p = StartTugline();
        StopBothAt(*p, point);
        if (HasFatalFailure()) return;
        p->Signal(SIGKILL);
        EXPECT_EQ(p->Wait(WAIT_MS), 128 + SIGKILL);
        receiver->Continue();
        std::string verdict = WaitForReceiverEnd("sender killed");
        EXPECT_NE(verdict.find(Console(expected::FAILURE)), std::string::npos) << verdict;
        ExpectInterruptedPrefix("sender killed");
    }

    // A raw sender speaking the resume protocol, reset with a chunk half sent.
    void ConnectionReset(int64_t point)
    {
        StartReceiver();
        size_t sent = (size_t)point + 1000;
        {
            Peer peer;
            ASSERT_TRUE(peer.Connected());
            peer.Send(NameBlock(NAME));
            ASSERT_EQ(peer.Receive(4), WireCount(0));
            ASSERT_TRUE(peer.Send(WireCount(TOTAL) + source.substr(0, sent)));
            // Watched closely, so that the interruption lands near its point.
            ASSERT_TRUE(WaitForFileSize(Stored(), point - 128 * 1024, WAIT_MS, 0));
            peer.Reset();
        }
        std::string verdict = WaitForReceiverEnd("connection reset");
        EXPECT_NE(verdict.find("[recv()] "), std::string::npos) << verdict;
        EXPECT_NE(verdict.find(Console(expected::FAILURE)), std::string::npos) << verdict;
        ExpectInterruptedPrefix("connection reset");
        int64_t size = FileSize(Stored());
        EXPECT_EQ(size % 4096, 0) << "a chunk cut by the reset was stored in part";
        EXPECT_LE(size, (int64_t)sent);
    }

    void ReceiverKilled(int64_t point)
    {
        StartReceiver();
        ASSERT_TRUE(receiver->Stop());
        auto p = StartTugline();
        StopBothAt(*p, point);
        if (HasFatalFailure()) return;
        receiver->Signal(SIGKILL);
        EXPECT_EQ(receiver->Wait(WAIT_MS), 128 + SIGKILL);
        p->Continue();
        EXPECT_EQ(p->Wait(WAIT_MS), 2) << "tugline did not end after the receiver was killed";
        std::string said = WithoutCR(p->Stdout());
        EXPECT_NE(said.find("[send()] "), std::string::npos) << "tugline did not report the failed send:\n" << said;
        EXPECT_EQ(said.find(Console("파일 전송 완료")), std::string::npos) << "tugline claims completion:\n" << said;
        ExpectInterruptedPrefix("receiver killed");
        StartReceiver();
    }

    void DiskFull(int64_t size, SmallDisk* disk)
    {
        ASSERT_TRUE(disk->Mounted());
        StartReceiver();
        auto p = StartTugline();
        EXPECT_EQ(p->Wait(WAIT_MS), 2);
        std::string verdict = WaitForReceiverEnd("disk full");
        std::string errors = err->Take();
        EXPECT_NE(errors.find(PerrorLine(expected::FILE_IO_ERROR_START, ENOSPC)), std::string::npos)
            << "no file error on the receiver:\n" << errors;
        EXPECT_NE(verdict.find(Console(expected::FAILURE)), std::string::npos) << verdict;
        std::string said = WithoutCR(p->Stdout());
        EXPECT_NE(said.find("[send()] "), std::string::npos) << "tugline did not report the failed send:\n" << said;
        ExpectInterruptedPrefix("disk full");
        EXPECT_LE(FileSize(Stored()), size);
        ASSERT_TRUE(disk->Grow(2 * TOTAL)) << "could not make room on the disk";
    }

    TempDir senderDir;
    TempDir receiverDir;
    std::string source = Source();
    std::unique_ptr<Process> receiver;
    std::unique_ptr<OutputTail> out, err;
};

TEST_P(Interruptions, StoredFileStaysABeginningAndTuglineCompletesIt)
{
    const Case& c = GetParam();
    // With the host's buffers (up to 32 MiB a socket) most of the rest of the
    // body could sit in the kernel when the interruption comes.
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    WriteFile(senderDir.File(NAME), source);
    std::unique_ptr<SmallDisk> disk;
    switch (c.cut) {
    case Cut::SenderKilled: SenderKilled(c.point); break;
    case Cut::ConnectionReset: ConnectionReset(c.point); break;
    case Cut::ReceiverKilled: ReceiverKilled(c.point); break;
    case Cut::DiskFull:
        if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root (mount namespace and tmpfs)";
        disk = std::make_unique<SmallDisk>(receiverDir.Path(), c.point);
        DiskFull(c.point, disk.get());
        break;
    }
    if (HasFailure()) return;
    CompleteWithTugline();
    receiver.reset();
}

// The loop that a user writes to get a file across whatever breaks: tugline
// again until it ends with 0. The receiver is killed in the middle of the
// body and started again; the loop goes on from where the file stopped.
TEST(RetryLoop, UntilTuglineSucceedsCompletesTheFileAcrossAKilledReceiver)
{
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    TempDir senderDir;
    TempDir receiverDir;
    std::string source = Source();
    WriteFile(senderDir.File(NAME), source);
    WriteFile(senderDir.File("answers"), std::string("127.0.0.1 9000 ") + NAME + "\n");
    auto receiver = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("moorage")}, receiverDir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));
    ASSERT_TRUE(receiver->Stop());
    // Bounded: 20 tries at most, a second apart, each failed one noted.
    std::string loop = "tries=0; until '" + LinuxProgram("tugline") +
                       "' < answers; do echo \"exit $?\" >&2; tries=$((tries + 1)); [ $tries -lt 20 ] || exit 9; "
                       "sleep 1; done";
    Process shell({"sh", "-c", loop}, senderDir.Path());
    shell.CloseInput();
    // The receiver runs in short steps; stopped, it lets tugline no further
    // than the small buffers hold.
    int64_t stored = 0;
    auto start = Clock::now();
    for (int step = 0; step < 20000 && MsSince(start) < WAIT_MS && stored < 8 * MiB; ++step) {
        receiver->Continue();
        Pause(1);
        ASSERT_TRUE(receiver->Stop());
        stored = std::max<int64_t>(0, FileSize(receiverDir.File(NAME)));
    }
    ASSERT_GE(stored, 8 * MiB) << "the body never reached 8 MiB";
    ASSERT_LT(stored, (int64_t)TOTAL) << "the body was complete before the receiver was killed";
    receiver->Signal(SIGKILL);
    EXPECT_EQ(receiver->Wait(WAIT_MS), 128 + SIGKILL);
    receiver = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("moorage")}, receiverDir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));

    EXPECT_EQ(shell.Wait(WAIT_MS), 0) << shell.Stderr();
    std::string tries = shell.Stderr();
    EXPECT_EQ(tries.find("exit 2\n"), 0u) << "the run that the kill cut short did not end with 2:\n" << tries;
    std::string said = WithoutCR(shell.Stdout());
    EXPECT_NE(said.find(ConsoleFormat(expected::RESUME_DONE, (int)(TOTAL - stored))), std::string::npos)
        << "the last run did not send just the missing tail:\n" << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    EXPECT_TRUE(ReadFile(receiverDir.File(NAME)) == source) << "the completed file differs from the source";
}

// The numbers the receiver printed after "-> 받을 데이터 크기: ", in order.
std::vector<long> Announcements(const std::string& receiverOut)
{
    std::vector<long> values;
    std::string marker = Console(expected::ANNOUNCED_START);
    for (size_t at = receiverOut.find(marker); at != std::string::npos; at = receiverOut.find(marker, at + 1)) {
        values.push_back(strtol(receiverOut.c_str() + at + marker.size(), nullptr, 10));
    }
    return values;
}

// tugline killed three times in the middle of one file: each run announces
// exactly what is missing, and the last sends just the tail.
TEST(RepeatedInterruptions, TuglineKilledAgainAndAgainIsCompletedByTheTailAlone)
{
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int64_t size = 64 << 20;
    std::string content = RandomBytes((size_t)size, 7);
    WriteFile(src.File("big.bin"), content);
    std::string stored = receiver.Dir().File("big.bin");

    const int killPoints[] = {10, 35, 60}; // percent of the file stored
    int64_t held = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("killed past " + std::to_string(killPoints[i]) + "%");
        ASSERT_TRUE(receiver.Proc().Stop());
        auto p = senders::StartSender(senders::TUGLINE, src.Path(), senders::Answers("big.bin"));
        bool reached = StepUntilStored(*p, receiver.Proc(), stored, size * killPoints[i] / 100, 60000);
        p->Signal(SIGKILL);
        EXPECT_EQ(p->Wait(senders::WAIT_MS), 128 + SIGKILL);
        receiver.Proc().Continue();
        ASSERT_TRUE(reached);
        ASSERT_TRUE(receiver.WaitForText(expected::END_PREFIX, (int)i + 1, 60000));
        int64_t now = FileSize(stored);
        ASSERT_LT(now, size) << "the run was not interrupted";
        EXPECT_EQ(ReadFile(stored), content.substr(0, (size_t)now)) << "the stored file is no prefix";
        std::vector<long> announced = Announcements(receiver.Out());
        ASSERT_EQ(announced.size(), i + 1);
        EXPECT_EQ(announced.back(), size - held);
        EXPECT_EQ(Occurrences(receiver.Out(), Console(expected::FAILURE)), (int)i + 1);
        RecordProperty("stored_after_kill_" + std::to_string(i + 1), std::to_string(now));
        held = now;
    }

    Outcome last = RunToEnd({LinuxProgram("tugline")}, src.Path(), senders::Answers("big.bin"), 120000);
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_TRUE(StartsWith(WithoutCR(last.out), senders::Prompts()));
    std::string out = WithoutCR(last.out);
    EXPECT_EQ(out.substr(out.size() - ConsoleFormat(expected::RESUME_DONE, (int)(size - held)).size()),
              ConsoleFormat(expected::RESUME_DONE, (int)(size - held)));
    ASSERT_TRUE(receiver.WaitForText(expected::END_PREFIX, 4, 60000));
    std::vector<long> announced = Announcements(receiver.Out());
    ASSERT_EQ(announced.size(), 4u);
    EXPECT_EQ(announced.back(), size - held);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(expected::SUCCESS)), 1);
    EXPECT_EQ(FileSize(stored), size);
    EXPECT_TRUE(ReadFile(stored) == content) << "stored file differs from the sent one";
}

const Case CASES[] = {
    {"SenderKilledAt8MiB", Cut::SenderKilled, 8 * MiB},
    {"SenderKilledAt24MiB", Cut::SenderKilled, 24 * MiB},
    {"SenderKilledAt40MiB", Cut::SenderKilled, 40 * MiB},
    {"ConnectionResetAt8MiB", Cut::ConnectionReset, 8 * MiB},
    {"ConnectionResetAt24MiB", Cut::ConnectionReset, 24 * MiB},
    {"ConnectionResetAt56MiB", Cut::ConnectionReset, 56 * MiB},
    {"ReceiverKilledAt8MiB", Cut::ReceiverKilled, 8 * MiB},
    {"ReceiverKilledAt24MiB", Cut::ReceiverKilled, 24 * MiB},
    {"ReceiverKilledAt40MiB", Cut::ReceiverKilled, 40 * MiB},
    {"DiskFullAt8MiB", Cut::DiskFull, 8 * MiB},
    {"DiskFullAt16MiB", Cut::DiskFull, 16 * MiB},
    {"DiskFullAt40MiB", Cut::DiskFull, 40 * MiB},
};

INSTANTIATE_TEST_SUITE_P(Points, Interruptions, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& row) { return row.param.label; });

} // namespace
