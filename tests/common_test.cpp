// The shared socket functions and the receiver's stored-name rule, called
// directly on socket pairs and plain values.
#include "console.h"
#include "digest.h"
#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"
#include "socket_io.h"
#include "stored_name.h"
#include "stored_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace harness;

namespace {

// Two connected stream sockets: the test writes on one end and the function
// under test reads the other (or the other way round for SendExact).
struct SocketPair {
    SocketPair()
    {
        WSADATA data;
        // Also what keeps a send to a closed peer from raising SIGPIPE.
        EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near = fds[0];
        far = fds[1];
    }
    ~SocketPair()
    {
        CloseFar();
        CloseNear();
    }
    void Write(const std::string& bytes)
    {
        ASSERT_EQ(write(far, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    void CloseFar()
    {
        if (far >= 0) close(far);
        far = -1;
    }
    void CloseNear()
    {
        if (near >= 0) close(near);
        near = -1;
    }
    // What is still waiting on the near end, taken without waiting.
    std::string Waiting()
    {
        std::string got;
        char buf[4096];
        for (;;) {
            ssize_t n = recv(near, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        return got;
    }
    int near = -1;
    int far = -1;
};

std::string CapturedShowSocketError(const char* callName, int code)
{
    testing::internal::CaptureStdout();
    WSASetLastError(code);
    ShowSocketError(callName);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// An error number that the C library has no name for.
constexpr int UNKNOWN_CODE = 987654;

void Nothing(int) {}

} // namespace

// --- ReceiveExact ----------------------------------------------------------

TEST(ReceiveExact, GathersPiecesInOrderAndTakesNothingBeyondTheLength)
{
    const std::vector<std::vector<std::string>> cases = {
        {"a", "bcd"}, {"a", "b", "c", "d"}, {"ab", "c", "d"}, {"a", "bcdTAIL"}};
    for (const auto& pieces : cases) {
        SCOPED_TRACE(pieces.size());
        SocketPair pair;
        std::thread writer([&] {
            for (const std::string& piece : pieces) {
                pair.Write(piece);
                // Lets the reader take each piece on its own.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // Guard bytes after the four asked for: nothing may land there.
        char buf[8];
        memset(buf, '#', sizeof buf);
        int got = ReceiveExact(pair.near, buf, 4, 0);
        writer.join();
        EXPECT_EQ(got, 4);
        EXPECT_EQ(std::string(buf, 8), "abcd####");
        std::string all;
        for (const std::string& piece : pieces) all += piece;
        EXPECT_EQ(pair.Waiting(), all.substr(4));
    }
}

TEST(ReceiveExact, LeavesBytesBeyondTheLengthInTheStream)
{
    SocketPair pair;
    std::string body = RandomBytes(3000, 7);
    pair.Write(WireCount(800) + body);
    char count[4];
    EXPECT_EQ(ReceiveExact(pair.near, count, 4, 0), 4);
    EXPECT_EQ(std::string(count, 4), WireCount(800));
    EXPECT_EQ(pair.Waiting(), body);
}

TEST(ReceiveExact, EarlyCloseReturnsWhatArrivedAndLeavesTheRestOfTheBuffer)
{
    struct Case {
        std::string sent;
        int expected;
        std::string buffer;
    };
    const Case cases[] = {{"", 0, "####"}, {"a", 1, "a###"}, {"ab", 2, "ab##"}, {"abc", 3, "abc#"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        SocketPair pair;
        pair.Write(c.sent);
        pair.CloseFar();
        char buf[4];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(ReceiveExact(pair.near, buf, 4, 0), c.expected);
        EXPECT_EQ(std::string(buf, 4), c.buffer);
    }
}

TEST(ReceiveExact, NoLengthMeansNoReceive)
{
    char buf[4] = {'#', '#', '#', '#'};
    // A recv on no socket at all would fail: a result of 0 shows none was made.
    EXPECT_EQ(ReceiveExact(-1, buf, 0, 0), 0);
    EXPECT_EQ(ReceiveExact(-1, buf, -5, 0), 0);
    EXPECT_EQ(std::string(buf, 4), "####");

    SocketPair pair;
    pair.Write("wait");
    EXPECT_EQ(ReceiveExact(pair.near, buf, 0, 0), 0);
    EXPECT_EQ(pair.Waiting(), "wait");
}

TEST(ReceiveExact, FailedReceiveReportsSocketErrorEvenAfterEarlierBytes)
{
    SocketPair pair;
    // The second recv of the call fails once the time-out passes.
    timeval limit{0, 50 * 1000};
    ASSERT_EQ(setsockopt(pair.near, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    pair.Write("ab");
    char buf[4];
    EXPECT_EQ(ReceiveExact(pair.near, buf, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), EAGAIN);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(ReceiveExact(fds[0], buf, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), ENOTSOCK);
    close(fds[0]);
    close(fds[1]);
}

// --- SendExact --------------------------------------------------------------

// A send that a signal interrupts after part of the bytes has gone returns
// that part; SendExact must go on from there. The second run shows that the
// set-up does cut a plain send short.
TEST(SendExact, GoesOnAfterASendThatTookOnlyPart)
{
    struct sigaction action {};
    action.sa_handler = Nothing; // no SA_RESTART: the blocked send returns
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain send" : "SendExact");
        SocketPair pair;
        const std::string bytes = RandomBytes(4 << 20, 11);
        int sent = 0;
        std::thread sender([&] {
            sent = plain ? (int)send(pair.far, bytes.data(), bytes.size(), 0)
                         : SendExact(pair.far, bytes.data(), (int)bytes.size(), 0);
        });
        // Once bytes arrive the send has filled the buffers and blocks.
        int waiting = 0;
        for (int i = 0; i < 1000 && waiting == 0; ++i) {
            ioctl(pair.near, FIONREAD, &waiting);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(waiting, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(sender.native_handle(), SIGUSR1);
        std::string got;
        char buf[65536];
        for (int i = 0; i < 100000 && got.size() < bytes.size(); ++i) {
            pollfd p{pair.near, POLLIN, 0};
            if (poll(&p, 1, plain ? 200 : 5000) <= 0) break;
            ssize_t n = recv(pair.near, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        sender.join();
        if (plain) {
            EXPECT_LT(sent, (int)bytes.size());
        } else {
            EXPECT_EQ(sent, (int)bytes.size());
            EXPECT_TRUE(got == bytes) << "received " << got.size() << " bytes";
        }
    }
}

TEST(SendExact, FailedSendReportsSocketError)
{
    SocketPair pair;
    pair.CloseNear();
    EXPECT_EQ(SendExact(pair.far, "abcd", 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), EPIPE);
    EXPECT_EQ(SendExact(-1, "", 0, 0), 0);
}

// --- ShowSocketError and FatalSocketError ------------------------------------

TEST(ShowSocketError, PrintsTheCallNameAndTheSystemTextOnOneLine)
{
    const int codes[] = {ECONNRESET, EPIPE, ECONNREFUSED};
    for (int code : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CapturedShowSocketError("recv()", code), "[recv()] " + SystemText(code));
    }
    EXPECT_EQ(CapturedShowSocketError("send()", EPIPE), "[send()] " + SystemText(EPIPE));
}

TEST(ShowSocketError, NamesTheCallWhenTheSystemHasNoText)
{
    std::string line = CapturedShowSocketError("accept()", UNKNOWN_CODE);
    EXPECT_EQ(line, "[accept()] " + ConsoleFormat(expected::UNKNOWN_ERROR, UNKNOWN_CODE));
}

TEST(FatalSocketErrorDeathTest, ShowsTheBoxAndEndsWithMinusOne)
{
    // setsid: no controlling terminal, so the box does not wait for Enter.
    EXPECT_EXIT(
        {
            setsid();
            WSASetLastError(EADDRINUSE);
            FatalSocketError("bind()");
        },
        testing::ExitedWithCode(255), "bind\\(\\).*Address already in use");
    EXPECT_EXIT(
        {
            setsid();
            WSASetLastError(UNKNOWN_CODE);
            FatalSocketError("connect()");
        },
        testing::ExitedWithCode(255), "connect\\(\\).*987654");
}

// --- The stored name ----------------------------------------------------------

TEST(StoredName, IsTheFinalComponentAndSomeNameNoFile)
{
    for (const StoredNameCase& c : StoredNameCases()) {
        SCOPED_TRACE(c.label);
        const char* stored = StoredName(c.received.c_str());
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(NamesNoFile(stored), c.namesNoFile);
    }
}

// The running digest over a body in pieces of any size, the ones that end
// inside XXH3's 64-byte stripes and 1024-byte blocks among them, is the
// digest of the whole at once: the receipt compares the two. This runs the
// widest build of the update that the processor has (as the compiler's own
// test of the processor reads it).
TEST(Digest, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    Digest probe;
    probe.Start();
    int width = __builtin_cpu_supports("avx512f") ? 64 : __builtin_cpu_supports("avx2") ? 32 : 16;
    EXPECT_EQ(probe.Width(), width);
    std::string body(3 * 262144 + 777, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 2654435761u >> 13);
    const std::vector<std::vector<size_t>> splits = {
        {},
        {1, 63, 64, 65, 1023, 1024, 1025},
        {262144, 262144, 262144},
        {100000, 3, 262144, 5000},
    };
    for (const std::vector<size_t>& split : splits) {
        Digest digest;
        digest.Start();
        size_t at = 0;
        for (size_t length : split) {
            digest.Add(body.data() + at, length);
            at += length;
        }
        digest.Add(body.data() + at, body.size() - at);
        char value[DIGEST_SIZE];
        digest.Value(value);
        EXPECT_EQ(std::string(value, DIGEST_SIZE), large::DigestOf(body)) << split.size() << " pieces first";
    }
}

// A file's first bytes read through a buffer smaller than them give their
// digest; asked for more than the file holds, it takes the file to its end
// and says how much that was.
TEST(Digest, FromAFileTakesItsFirstBytesUpToItsEnd)
{
    const std::string content = std::string(2500, 'a') + std::string(1500, 'b');
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
    struct Case {
        int64_t length;
        int64_t taken;
    };
    for (const Case& c : {Case{3000, 3000}, Case{4000, 4000}, Case{9000, 4000}, Case{0, 0}}) {
        SCOPED_TRACE(c.length);
        rewind(file);
        char buffer[1024];
        Digest digest;
        digest.Start();
        EXPECT_EQ(digest.AddFrom(file, c.length, buffer, sizeof buffer), c.taken);
        char value[DIGEST_SIZE];
        digest.Value(value);
        EXPECT_EQ(std::string(value, DIGEST_SIZE), large::DigestOf(content.substr(0, (size_t)c.taken)));
    }
    fclose(file);
}
