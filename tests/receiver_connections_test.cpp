// The receiver's connections: broken, waiting and failed ones, and its
// start-up (a second receiver, a restart, the box on a terminal).
#include "expected_texts.h"
#include "harness.h"
#include "receiver_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace harness;
using namespace expected;
using namespace receivers;

namespace {

// Whether a connection of the local port waits in TIME_WAIT.
bool InTimeWait(int port)
{
    std::string table = ReadFile("/proc/net/tcp");
    char local[16];
    snprintf(local, sizeof local, ":%04X", port);
    size_t at = 0;
    while ((at = table.find('\n', at)) != std::string::npos) {
        ++at;
        char address[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (sscanf(table.c_str() + at, " %*d: %63s %63s %x", address, remote, &state) != 3) continue;
        std::string a = address;
        if (state == 6 && a.size() > 5 && a.compare(a.size() - 5, 5, local) == 0) return true;
    }
    return false;
}

} // namespace

// --- Broken and waiting connections -------------------------------------------

struct ResetCase {
    const char* label;
    int wholeChunks;
    int extra;
    int32_t announced;
    const char* verdict;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.label; }

class ReceiverReset : public testing::TestWithParam<ResetCase> {};

TEST_P(ReceiverReset, KeepsOnlyWholeChunksThenJudges)
{
    const ResetCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string body = RandomBytes((size_t)(c.wholeChunks * 4096 + c.extra), 23);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("cut.bin"));
    EXPECT_EQ(peer.Receive(4), WireCount(0));
    peer.Send(WireCount(c.announced) + body);
    peer.Reset();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));

    std::string stored = ReadFile(receiver.Dir().File("cut.bin"));
    EXPECT_EQ(stored.size() % 4096, 0u);
    EXPECT_TRUE(body.compare(0, stored.size(), stored) == 0) << "not a beginning of the body";
    // Loopback delivers every byte before the reset: all whole chunks arrive.
    EXPECT_EQ(stored.size(), (size_t)c.wholeChunks * 4096);
    EXPECT_EQ(receiver.Out(), Accepted(port, "cut.bin") + ConsoleFormat(ANNOUNCED, c.announced) +
                                  "[recv()] " + SystemText(ECONNRESET) + Console(c.verdict) +
                                  ConsoleFormat(END, port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverReset,
    testing::Values(ResetCase{"InTheFourthChunk", 3, 1000, 20000, FAILURE},
                    ResetCase{"WholeChunksAddUpToTheAnnouncement", 2, 100, 8192, SUCCESS}),
    ByLabel());

TEST(Receiver, PeerResetBeforeTheHeldSizeGivesTheSendLine)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    // The first peer keeps the receiver busy, so the second is reset while
    // it still waits in the listen queue.
    Peer first;
    ASSERT_TRUE(first.Connected());
    int firstPort = first.LocalPort();
    first.Send(NameBlock("first"));
    EXPECT_EQ(first.Receive(4), WireCount(0));
    int secondPort;
    {
        Peer second;
        ASSERT_TRUE(second.Connected());
        secondPort = second.LocalPort();
        second.Send(NameBlock("second"));
        second.Reset();
    }
    first.Send(WireCount(5) + "hello");
    first.Close();
    std::string next = NextTransfer(receiver, 2);
    EXPECT_EQ(receiver.Out(), Accepted(firstPort, "first") + Served(firstPort, 5, SUCCESS) +
                                  Accepted(secondPort, "second") + "[send()] " +
                                  SystemText(ECONNRESET) + next);
    EXPECT_EQ(Entries(receiver.Dir().Path()), (std::vector<std::string>{"first", "next"}));
}

TEST(Receiver, QueuedSenderIsServedAfterTheRunningTransferFromItsNameBlockOn)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string one = RandomBytes(20000, 29);
    std::string two = RandomBytes(9000, 31);
    WriteFile(receiver.Dir().File("two"), two.substr(0, 1000));

    Peer first;
    ASSERT_TRUE(first.Connected());
    int firstPort = first.LocalPort();
    first.Send(NameBlock("one"));
    EXPECT_EQ(first.Receive(4), WireCount(0));
    // The second sender sends all it has while the first transfer runs.
    Peer second;
    ASSERT_TRUE(second.Connected());
    int secondPort = second.LocalPort();
    second.Send(NameBlock("two") + WireCount(8000) + two.substr(1000));
    second.ShutdownWrite();
    first.Send(WireCount(20000) + one);
    first.Close();
    EXPECT_EQ(second.Receive(4), WireCount(1000));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 2));

    EXPECT_TRUE(ReadFile(receiver.Dir().File("one")) == one);
    EXPECT_TRUE(ReadFile(receiver.Dir().File("two")) == two);
    EXPECT_EQ(receiver.Out(), Accepted(firstPort, "one") + Served(firstPort, 20000, SUCCESS) +
                                  Accepted(secondPort, "two") + Served(secondPort, 8000, SUCCESS));
}

TEST(Receiver, FailedAcceptIsShownAndTriedAgainAtOnce)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    pid_t pid = receiver.Proc().Pid();
    rlimit usual{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0) << strerror(errno);
    // Descriptors 0 to 3 are taken (the listening socket is 3): with this
    // limit every accept fails with EMFILE. The accept already waiting has
    // its descriptor, so one connection passes first.
    rlimit tight = usual;
    tight.rlim_cur = 4;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0) << strerror(errno);
    int firstPort;
    {
        Peer first;
        ASSERT_TRUE(first.Connected());
        firstPort = first.LocalPort();
    }
    std::string failed = "[accept()] " + SystemText(EMFILE);
    EXPECT_TRUE(receiver.Proc().WaitForStdout(failed, 10000, 3));
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0) << strerror(errno);

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "queued", 5, "hello"), WireCount(0));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("queued")), "hello");

    // Only failure lines between the first connection and the next.
    std::string out = receiver.Out();
    std::string first = Accepted(firstPort, "") + Console(ZERO);
    std::string served = Accepted(port, "queued") + Served(port, 5, SUCCESS);
    ASSERT_GT(out.size(), first.size() + served.size());
    EXPECT_EQ(out.substr(0, first.size()), first);
    EXPECT_EQ(out.substr(out.size() - served.size()), served);
    std::string between = out.substr(first.size(), out.size() - first.size() - served.size());
    EXPECT_GE(Occurrences(between, failed), 3);
    EXPECT_EQ((size_t)Occurrences(between, failed) * failed.size(), between.size());
}

// --- Start-up: a second receiver, restart, the box on a terminal -------------

TEST(ReceiverStartUp, SecondReceiverShowsTheBindBoxAndEndsWithMinusOne)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir other;
    // Without a controlling terminal the box returns at once.
    Outcome second = RunToEnd({LinuxProgram("moorage")}, other.Path(), "", 10000);
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("bind()"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(SystemText(EADDRINUSE)), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("OK"), std::string::npos) << second.err;
    EXPECT_EQ(Entries(other.Path()), std::vector<std::string>{});
    // The first one still listens and serves.
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), next);
}

TEST(ReceiverStartUp, BoxWaitsForEnterOnTheControllingTerminal)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir other;
    TerminalProcess second({LinuxProgram("moorage")}, other.Path());
    ASSERT_TRUE(second.WaitForOutput("bind()", 10000)) << second.Output();
    ASSERT_TRUE(second.WaitForOutput("OK", 10000)) << second.Output();
    // It waits for the user, however long that takes.
    EXPECT_EQ(second.WaitForExit(500), -1) << "ended without waiting for Enter";
    second.Write("\n");
    EXPECT_EQ(second.WaitForExit(10000), 255);
}

// A box drawn where the user does not look, or by a job that cannot read the
// terminal, must not wait for a key: the program would seem to hang, or the
// job would be stopped (`moorage &` with the port taken).
TEST(ReceiverStartUp, BoxAwayFromTheTerminalDoesNotWait)
{
    struct Case {
        const char* label;
        std::vector<std::string> argv;
        const char* shownIn; // the file the box goes to ("" its terminal), or null
    };
    const std::string moorage = LinuxProgram("moorage");
    const Case cases[] = {
        {"standard error to a file", Redirected({moorage}, "2>box.err"), "box.err"},
        {"standard error to the null device", Redirected({moorage}, "2>/dev/null"), nullptr},
        {"a background job of its terminal", BackgroundJob("'" + moorage + "'"), ""},
    };
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir other;
        TerminalProcess second(c.argv, other.Path());
        EXPECT_EQ(second.WaitForExit(10000), 255) << "waits for Enter or was stopped: " << second.Output();
        if (c.shownIn != nullptr) {
            std::string box = *c.shownIn != '\0' ? ReadFile(other.File(c.shownIn)) : second.Output();
            EXPECT_NE(box.find("bind()"), std::string::npos) << box;
            // Without its line end, which a terminal shows as CR LF.
            EXPECT_NE(box.find(strerror(EADDRINUSE)), std::string::npos) << box;
        }
    }
}

TEST(ReceiverStartUp, RestartedReceiverBindsAtOnceWhileThePortIsInTimeWait)
{
    {
        RunningReceiver killed;
        ASSERT_TRUE(killed.Listening());
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        peer.Send(NameBlock("photo"));
        EXPECT_EQ(peer.Receive(4), WireCount(0));
        killed.Proc().Signal(SIGKILL);
        EXPECT_EQ(killed.Proc().Wait(10000), 128 + SIGKILL);
        // The receiver's side closed first, so its end of the connection
        // stays in TIME_WAIT once the peer closes too.
        EXPECT_TRUE(peer.SeesClose());
        peer.Close();
        bool waiting = false;
        for (int i = 0; i < 200 && !waiting; ++i) {
            waiting = InTimeWait(9000);
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(waiting) << ReadFile("/proc/net/tcp");
    }
    RunningReceiver restarted;
    ASSERT_TRUE(restarted.Listening()) << restarted.Err();
    ASSERT_TRUE(InTimeWait(9000));
    EXPECT_TRUE(restarted.Proc().Running());
    std::string next = NextTransfer(restarted);
    EXPECT_EQ(restarted.Out(), next);
}
