// A soak: one receiver under a steady stream of transfers from several
// senders started at once, which wait in its listen queue. Every transfer
// must arrive byte for byte, and the receiver may neither grow in memory nor
// keep descriptors.
#include "expected_texts.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

using namespace harness;

namespace {

using namespace expected;

const int SENDERS = 4;
const int WAIT_MS = 60000;
const int MAX_ROUNDS = 100000;

// How long the soak runs: MOORAGE_SOAK_SECONDS, or a short 5 s for a
// developer's ordinary run (scripts/test-all.sh runs it at length).
int SoakSeconds()
{
    const char* text = getenv("MOORAGE_SOAK_SECONDS");
    if (text != nullptr && atoi(text) > 0) return atoi(text);
    return 5;
}

int64_t ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return atoll(line.c_str() + 6);
    }
    return -1;
}

int OpenDescriptors(pid_t pid)
{
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

struct Transfer {
    std::string name;
    std::string source;
    bool timed; // regatta instead of tugline
    std::unique_ptr<Process> sender;
};

TEST(Soak, SteadyStreamOfQueuedSendersArrivesWholeWithoutLeaks)
{
    // Under AddressSanitizer freed memory sits in quarantine, which would
    // look like growth: the receiver runs without one.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string options = std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    TempDir receiverDir;
    Process receiver({LinuxProgram("moorage")}, receiverDir.Path(), {options});
    ASSERT_TRUE(WaitForListen(9000, 10000)) << "the receiver did not start listening";
    pid_t pid = receiver.Pid();
    OutputTail out(pid, 1);
    int descriptorsBefore = OpenDescriptors(pid);
    ASSERT_GT(descriptorsBefore, 0);
    TempDir senderDir;
    std::mt19937 gen(2024);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(SoakSeconds());
    int64_t warmKiB = -1, peakKiB = 0;
    int transfers = 0, rounds = 0;
    int64_t bytes = 0;
    while (rounds < MAX_ROUNDS && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        std::vector<Transfer> batch(SENDERS);
        for (int i = 0; i < SENDERS; ++i) {
            Transfer& t = batch[(size_t)i];
            t.name = "soak-" + std::to_string(rounds) + "-" + std::to_string(i);
            size_t size = gen() % 4 == 0 ? (size_t)(1 + gen() % 4) * 4096 : 1 + gen() % (2 << 20);
            t.source = RandomBytes(size, gen());
            t.timed = i == SENDERS - 1;
            WriteFile(senderDir.File(t.name), t.source);
            // Every other round one tugline resumes a file the receiver holds part of.
            if (i == 0 && rounds % 2 == 0) {
                WriteFile(receiverDir.File(t.name), t.source.substr(0, gen() % size));
            }
        }
        // All at once: all but one wait in the listen queue.
        for (Transfer& t : batch) {
            std::string program = LinuxProgram(t.timed ? "regatta" : "tugline");
            t.sender = std::make_unique<Process>(std::vector<std::string>{program}, senderDir.Path());
            t.sender->Write("127.0.0.1 9000 " + t.name + "\n");
            t.sender->CloseInput();
        }
        for (Transfer& t : batch) {
            int code = t.sender->Wait(WAIT_MS);
            ASSERT_EQ(code, 0) << "round " << rounds << ", " << t.name << ": the sender ended with " << code << "\n"
                               << t.sender->Stdout() << t.sender->Stderr();
        }
        ASSERT_TRUE(out.WaitFor(Console(END_START), WAIT_MS, SENDERS))
            << "round " << rounds << ": the receiver did not end every connection";
        std::string said = out.Take();
        EXPECT_EQ(Occurrences(said, Console(SUCCESS)), SENDERS) << "round " << rounds << ":\n" << said;
        EXPECT_EQ(Occurrences(said, Console(FAILURE)), 0) << "round " << rounds << ":\n" << said;
        for (Transfer& t : batch) {
            ASSERT_TRUE(ReadFile(receiverDir.File(t.name)) == t.source)
                << "round " << rounds << ": " << t.name << " did not arrive byte for byte";
            bytes += (int64_t)t.source.size();
            // The receiver keeps no file open between connections: the test
            // may clear what it has checked.
            unlink(receiverDir.File(t.name).c_str());
            unlink(senderDir.File(t.name).c_str());
        }
        transfers += SENDERS;
        int64_t kib = ResidentKiB(pid);
        if (rounds == 1) warmKiB = kib;
        peakKiB = std::max(peakKiB, kib);
        if (HasFailure()) break;
    }
    int descriptorsAfter = OpenDescriptors(pid);
    int64_t endKiB = ResidentKiB(pid);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("soak: %d rounds, %d transfers, %lld bytes in %.0f s; receiver VmRSS %lld KiB after the first "
           "round, %lld KiB peak, %lld KiB at the end; descriptors %d before, %d after\n",
           rounds, transfers, (long long)bytes, seconds, (long long)warmKiB, (long long)peakKiB,
           (long long)endKiB, descriptorsBefore, descriptorsAfter);
    EXPECT_GT(rounds, 1);
    EXPECT_EQ(descriptorsAfter, descriptorsBefore) << "the receiver keeps descriptors it opened";
    EXPECT_LE(peakKiB - warmKiB, 1024) << "the receiver's memory grew during the soak";
    EXPECT_TRUE(receiver.Running()) << "the receiver has ended";
}

} // namespace
