// The resuming sender, against a raw listener that checks its exact bytes, and
// end to end with the real receiver.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <climits>
#include <memory>
#include <thread>

using namespace harness;

namespace {

const char* const ADDRESS_PROMPT = "접속하려는 서버의 IP주소를 대시오 : ";
const char* const PORT_PROMPT = "접속하려는 서버의 Port를 대시오 : ";
const char* const FILE_PROMPT = "보낼 파일 이름을 입력하시오. : ";
const char* const DONE = "\n파일 전송 완료!: %d 바이트\n";
const char* const ALREADY = "서버에 이미 파일이 올라가 있습니다. \n";
const char* const IO_ERROR = "파일 입출력 오류: ";
const char* const READ_FAILURE = "파일 읽기 실패: ";
const char* const NO_ANSWER = "입력이 끝나 접속하지 않고 끝냅니다\n";
const char* const ADDRESS_TOO_LONG = "IP주소가 너무 깁니다(19자까지): 접속하지 않고 끝냅니다\n";
const char* const PORT_NOT_NUMBER = "Port는 10진수로 대시오: 접속하지 않고 끝냅니다\n";
const char* const NAME_TOO_LONG = "파일 이름이 너무 깁니다(255바이트까지): 보내지 않고 끝냅니다\n";
const char* const FILE_TOO_LARGE = "파일이 2GiB 이상이거나 크기를 알 수 없어 보낼 수 없습니다: %s\n";
const char* const NO_HELD_SIZE = "서버가 받아 둔 크기를 알리지 않고 연결을 닫았습니다\n";
const char* const BAD_HELD_SIZE = "서버가 알린 받아 둔 크기가 올바르지 않습니다: %d\n";
const char* const RECEIVER_ANNOUNCED = "-> 받을 데이터 크기: ";
const char* const RECEIVER_SUCCESS = "파일을 모두 다운로드 하였음!\n";
const char* const RECEIVER_FAILURE = "파일이 전송 실패됨(중간 페킷 누락)\n";
const char* const RECEIVER_END = "파일 받기 종료";

const int WAIT_MS = 20000;
const size_t NAME_BLOCK = 256;
// Large enough to mean "everything up to the close".
const size_t ALL = (size_t)1 << 30;

std::string Prompts() { return Console(std::string(ADDRESS_PROMPT) + PORT_PROMPT + FILE_PROMPT); }

std::string Answers(const std::string& name) { return "127.0.0.1 9000 " + name + "\n"; }

std::unique_ptr<Process> StartTugline(const std::string& workDir, const std::string& input)
{
    auto p = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("tugline")}, workDir);
    p->Write(input);
    p->CloseInput();
    return p;
}

// One run against a raw listener: the listener takes the name block, answers
// with the given bytes and collects everything the sender sends afterwards,
// up to its close.
struct RawRun {
    int exitCode = -2;
    bool connected = false;
    std::string nameBlock;
    std::string after;
    std::string out;
    std::string err;
};

RawRun RunRaw(const std::string& workDir, const std::string& input, const std::string& answer,
              bool closeAfterAnswer = false)
{
    RawRun run;
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    auto p = StartTugline(workDir, input);
    Peer peer = listener.Accept(WAIT_MS);
    run.connected = peer.Connected();
    if (run.connected) {
        run.nameBlock = peer.Receive(NAME_BLOCK, WAIT_MS);
        if (run.nameBlock.size() == NAME_BLOCK) {
            peer.Send(answer);
            if (closeAfterAnswer) peer.Close();
        }
        if (peer.Connected()) run.after = peer.Receive(ALL, WAIT_MS);
    }
    run.exitCode = p->Wait(WAIT_MS);
    run.out = WithoutCR(p->Stdout());
    run.err = WithoutCR(p->Stderr());
    return run;
}

std::string Dots(int n) { return std::string((size_t)n, '.'); }

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A perror line: the prefix, then the system's text on one line.
void ExpectPerrorLine(const std::string& err, const char* utf8Prefix)
{
    std::string prefix = Console(utf8Prefix);
    EXPECT_TRUE(StartsWith(err, prefix)) << err;
    EXPECT_EQ(Occurrences(err, "\n"), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_GT(err.size(), prefix.size() + 1) << "no system text after the prefix";
}

} // namespace

// --- Exact bytes on the wire --------------------------------------------------

struct WireCase {
    const char* label;
    int size;
    int held;
    // Dots printed; -1 when nothing is announced (the file is already there),
    // -2 when a negative count is announced and nothing follows it.
    int dots;
};

TEST(Tugline, SendsNameBlockAnnouncesTheMissingPartAndSendsExactlyThatPart)
{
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
        {"more held than the file has", 50, 60, -2},
        {"empty file, some held", 0, 10, -2},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string content = RandomBytes((size_t)c.size, (uint32_t)c.size + 7);
        WriteFile(dir.File("data.bin"), content);
        RawRun run = RunRaw(dir.Path(), Answers("data.bin"), WireCount(c.held));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.nameBlock, NameBlock("data.bin"));
        EXPECT_EQ(run.exitCode, 0);
        if (c.dots == -1) {
            EXPECT_EQ(run.after, "");
            EXPECT_EQ(run.out, Prompts() + Console(ALREADY));
            EXPECT_EQ(run.err, "");
        } else if (c.dots == -2) {
            EXPECT_EQ(run.after, WireCount(c.size - c.held));
            EXPECT_EQ(run.out, Prompts());
            ExpectPerrorLine(run.err, IO_ERROR);
        } else {
            EXPECT_EQ(run.after, WireCount(c.size - c.held) + content.substr((size_t)c.held));
            EXPECT_EQ(run.out, Prompts() + Dots(c.dots) + ConsoleFormat(DONE, c.size - c.held));
            EXPECT_EQ(run.err, "");
        }
    }
}

TEST(Tugline, WireCountsAreFourLittleEndianBytes)
{
    // The worked example: 900 bytes, 100 held, 800 announced; and -10.
    TempDir dir;
    WriteFile(dir.File("photo"), RandomBytes(900, 1));
    RawRun run = RunRaw(dir.Path(), Answers("photo"), std::string("\x64\x00\x00\x00", 4));
    EXPECT_EQ(run.after.substr(0, 4), std::string("\x20\x03\x00\x00", 4));
    EXPECT_EQ(run.after.size(), 4u + 800u);

    WriteFile(dir.File("short"), RandomBytes(50, 2));
    run = RunRaw(dir.Path(), Answers("short"), std::string("\x3C\x00\x00\x00", 4));
    EXPECT_EQ(run.after, std::string("\xF6\xFF\xFF\xFF", 4));
}

TEST(Tugline, NameGoesOutAsTypedAndOpensThatPath)
{
    TempDir dir;
    mkdir(dir.File("sub").c_str(), 0755);
    mkdir(dir.File("sub/deeper").c_str(), 0755);
    std::string longest(251, 'n');
    longest += ".bin"; // 255 bytes: the longest name a block holds
    const std::string names[] = {"plain.bin", "sub/deeper/part.bin", dir.File("absolute.bin"),
                                 "./sub/../dot.bin", longest};
    uint32_t seed = 10;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string content = RandomBytes(5000, seed++);
        WriteFile(name[0] == '/' ? name : dir.File(name), content);
        RawRun run = RunRaw(dir.Path(), Answers(name), WireCount(0));
        ASSERT_EQ(run.nameBlock.size(), 256u);
        EXPECT_EQ(run.nameBlock, NameBlock(name));
        EXPECT_EQ(run.after, WireCount(5000) + content);
        EXPECT_EQ(run.exitCode, 0);
    }
}

// --- Answers at the prompts ---------------------------------------------------

TEST(Tugline, AnswersAreWordsFromOneStreamHoweverTheyAreSpread)
{
    struct Case {
        const char* label;
        std::string input;
    };
    const Case cases[] = {
        {"all three on one line", "127.0.0.1 9000 f\n"},
        {"one per line, blank lines between", "\n\n127.0.0.1\n\n9000\n\n\nf\n"},
        {"tabs, no final line break", "\t127.0.0.1\t 9000\tf"},
        {"a 19-character address", "127.000.000.0000001 9000 f\n"},
        {"port above 16 bits: 9000 + 65536", "127.0.0.1 74536 f\n"},
        {"negative port with the same low 16 bits", "127.0.0.1 -56536 f\n"},
    };
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The listener says it holds the whole file: a short, complete dialogue.
        RawRun run = RunRaw(dir.Path(), c.input, WireCount(3));
        ASSERT_TRUE(run.connected) << "no connection on port 9000";
        EXPECT_EQ(run.nameBlock, NameBlock("f"));
        EXPECT_EQ(run.out, Prompts() + Console(ALREADY));
        EXPECT_EQ(run.exitCode, 0);
    }
}

TEST(Tugline, RefusesAnUnusableAddressOrPortWithoutConnecting)
{
    struct Case {
        const char* label;
        std::string input;
        std::string out;
        const char* err;
    };
    const Case cases[] = {
        {"address of 20 characters", "127.000.000.00000001 9000 f\n", Console(ADDRESS_PROMPT), ADDRESS_TOO_LONG},
        {"port that is no number", "127.0.0.1 nine f\n", Console(std::string(ADDRESS_PROMPT) + PORT_PROMPT),
         PORT_NOT_NUMBER},
        {"no input at all", "", Console(ADDRESS_PROMPT), NO_ANSWER},
        {"input ends before the port", "127.0.0.1\n", Console(std::string(ADDRESS_PROMPT) + PORT_PROMPT),
         NO_ANSWER},
    };
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    Listener listener;
    ASSERT_TRUE(listener.Listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = StartTugline(dir.Path(), c.input);
        EXPECT_EQ(p->Wait(WAIT_MS), 1);
        EXPECT_EQ(WithoutCR(p->Stdout()), c.out);
        EXPECT_EQ(WithoutCR(p->Stderr()), Console(c.err));
        // Ended, so a connection it made would be waiting by now.
        EXPECT_FALSE(listener.Accept(100).Connected());
    }
}

TEST(Tugline, FileThatCannotBeSentEndsWithExitOneBeforeAnyByte)
{
    TempDir dir;
    mkdir(dir.File("adir").c_str(), 0755);
    // Sparse files: sizes at the limit cost no disk.
    WriteFile(dir.File("huge"), "");
    ASSERT_EQ(truncate(dir.File("huge").c_str(), (off_t)1 << 31), 0);
    std::string tooLong(256, 'x');
    struct Case {
        const char* label;
        std::string input;
        std::string err; // exact, or the perror prefix when perror is set
        bool perror;
    };
    const Case cases[] = {
        {"name that does not open", Answers("missing.bin"), READ_FAILURE, true},
        {"input ends at the file-name prompt", "127.0.0.1 9000\n", READ_FAILURE, true},
        {"name of 256 bytes", Answers(tooLong), Console(NAME_TOO_LONG), false},
        {"a directory", Answers("adir"), ConsoleFormat(FILE_TOO_LARGE, "adir"), false},
        {"a file of 2 GiB", Answers("huge"), ConsoleFormat(FILE_TOO_LARGE, "huge"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(dir.Path(), c.input, WireCount(0));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.nameBlock, "") << "a byte reached the receiver";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, Prompts());
        if (c.perror) {
            ExpectPerrorLine(run.err, c.err.c_str());
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST(Tugline, FileJustUnderTwoGiBIsNamedAndAnnounced)
{
    TempDir dir;
    WriteFile(dir.File("big"), "");
    ASSERT_EQ(truncate(dir.File("big").c_str(), (off_t)INT32_MAX), 0);
    // Held: all but 10 bytes, so that only a short tail would follow.
    Listener listener;
    auto p = StartTugline(dir.Path(), Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    EXPECT_EQ(peer.Receive(256, WAIT_MS), NameBlock("big"));
    peer.Send(WireCount(INT32_MAX - 10));
    EXPECT_EQ(peer.Receive(ALL, WAIT_MS), WireCount(10) + std::string(10, '\0'));
    EXPECT_EQ(p->Wait(WAIT_MS), 0);
    EXPECT_EQ(WithoutCR(p->Stdout()), Prompts() + "." + ConsoleFormat(DONE, 10));
}

// --- What the receiver answers, and the connection --------------------------

TEST(Tugline, UnusableHeldSizeEndsFatallyWithoutAnnouncing)
{
    struct Case {
        const char* label;
        std::string answer;
        std::string err;
    };
    const Case cases[] = {
        {"receiver closes without answering", "", Console(NO_HELD_SIZE)},
        {"receiver closes after two of four bytes", std::string("\x10\x00", 2), Console(NO_HELD_SIZE)},
        {"negative held size", WireCount(-5), ConsoleFormat(BAD_HELD_SIZE, -5)},
    };
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(10000, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(dir.Path(), Answers("f"), c.answer, true);
        EXPECT_EQ(run.nameBlock, NameBlock("f"));
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out, Prompts());
        EXPECT_EQ(run.err, c.err);
        if (c.answer.size() == 4) {
            EXPECT_EQ(run.after, "");
        }
    }
}

TEST(Tugline, NoReceiverListeningShowsTheConnectBoxAndNeverAsksForTheFile)
{
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    Outcome o = RunToEnd({LinuxProgram("tugline")}, dir.Path(), Answers("f"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 255);
    EXPECT_EQ(WithoutCR(o.out), Console(std::string(ADDRESS_PROMPT) + PORT_PROMPT));
    EXPECT_NE(o.err.find("[ connect() ]"), std::string::npos) << o.err;
}

TEST(Tugline, SendFailingMidBodyIsShownAfterTheDotsWithoutVerdict)
{
    TempDir dir;
    const int size = 64 << 20;
    WriteFile(dir.File("big"), RandomBytes((size_t)size, 4));
    Listener listener;
    auto p = StartTugline(dir.Path(), Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(256, WAIT_MS), NameBlock("big"));
    peer.Send(WireCount(0));
    const size_t taken = 4 + 65536;
    ASSERT_EQ(peer.Receive(taken, WAIT_MS).size(), taken);
    peer.Reset();
    EXPECT_EQ(p->Wait(WAIT_MS), 0);
    std::string out = WithoutCR(p->Stdout());
    ASSERT_TRUE(StartsWith(out, Prompts()));
    std::string rest = out.substr(Prompts().size());
    size_t report = rest.find("[send()] ");
    ASSERT_NE(report, std::string::npos) << rest.substr(0, 200);
    EXPECT_GE(report, 16u) << "the chunks taken before the reset have their dots";
    EXPECT_EQ(rest.substr(0, report), Dots((int)report));
    std::string line = rest.substr(report + 9);
    EXPECT_GT(line.size(), 1u) << "no system text";
    EXPECT_EQ(Occurrences(line, "\n"), 1);
    EXPECT_EQ(line.back(), '\n') << "nothing may follow the report";
    EXPECT_EQ(WithoutCR(p->Stderr()), "");
}

namespace {

// Keeps the bytes in flight small, so that a sender killed just after the
// stored file passes a size has not already handed over the whole file, and a
// slow reader holds the sender back. Only in this test's own network
// namespace, the one its parent does not share.
void ShrinkSocketBuffers()
{
    struct stat own, parent;
    std::string parentNet = "/proc/" + std::to_string(getppid()) + "/ns/net";
    if (stat("/proc/self/ns/net", &own) != 0 || stat(parentNet.c_str(), &parent) != 0 ||
        own.st_ino == parent.st_ino) {
        return;
    }
    WriteFile("/proc/sys/net/ipv4/tcp_rmem", "4096 65536 262144");
    WriteFile("/proc/sys/net/ipv4/tcp_wmem", "4096 65536 262144");
}

// tugline with its standard output on a terminal (a pseudo-terminal whose
// other end the test reads), its answers from a pipe.
class TerminalTugline {
public:
    TerminalTugline(const std::string& workDir, const std::string& input)
    {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        int in[2];
        if (pipe(in) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid();
            dup2(in[0], 0);
            dup2(slave, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(workDir.c_str()) != 0) _exit(126);
            execl(LinuxProgram("tugline").c_str(), "tugline", (char*)nullptr);
            _exit(127);
        }
        close(slave);
        close(in[0]);
        if (write(in[1], input.data(), input.size()) != (ssize_t)input.size()) ADD_FAILURE() << "answers not written";
        close(in[1]);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~TerminalTugline()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    bool Started() const { return pid > 0; }
    // What the terminal has shown so far.
    const std::string& Shown()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, (size_t)n);
        return shown;
    }

private:
    int master = -1;
    pid_t pid = -1;
    std::string shown;
};

} // namespace

TEST(Tugline, DotsShowOnATerminalWhileTheBodyIsStillGoingOut)
{
    ShrinkSocketBuffers();
    TempDir dir;
    WriteFile(dir.File("big"), RandomBytes(64 << 20, 8));
    Listener listener;
    TerminalTugline tugline(dir.Path(), Answers("big"));
    ASSERT_TRUE(tugline.Started());
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(256, WAIT_MS), NameBlock("big"));
    peer.Send(WireCount(0));
    // A slow receiver: 64 KiB every 10 ms, for at most 3 s, far from the
    // whole body, and far fewer dots than a stream buffer holds.
    std::string filePrompt = Console(FILE_PROMPT);
    bool dotShown = false;
    for (int i = 0; i < 300 && !dotShown; ++i) {
        ASSERT_FALSE(peer.Receive(65536, WAIT_MS).empty());
        const std::string& shown = tugline.Shown();
        size_t prompt = shown.find(filePrompt);
        dotShown = prompt != std::string::npos && shown.find('.', prompt + filePrompt.size()) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(dotShown) << "no dot on the terminal during the transfer";
}

// --- End to end with the real receiver --------------------------------------

TEST(TuglineToMoorage, WholeTransferIsByteIdenticalAndIsNotSentTwice)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int size = (1 << 20) + 1234;
    std::string content = RandomBytes((size_t)size, 5);
    WriteFile(src.File("whole.bin"), content);

    Outcome first = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("whole.bin"), WAIT_MS);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(WithoutCR(first.out), Prompts() + Dots(257) + ConsoleFormat(DONE, size));
    ASSERT_TRUE(receiver.WaitForText(RECEIVER_END));
    EXPECT_EQ(ReadFile(receiver.Dir().File("whole.bin")), content);
    EXPECT_NE(receiver.Out().find(Console(RECEIVER_ANNOUNCED) + std::to_string(size) + "\n"), std::string::npos);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(RECEIVER_SUCCESS)), 1);

    Outcome second = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("whole.bin"), WAIT_MS);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(WithoutCR(second.out), Prompts() + Console(ALREADY));
    ASSERT_TRUE(receiver.WaitForText("이미 같은 파일이 받아져 있으므로"));
    EXPECT_EQ(ReadFile(receiver.Dir().File("whole.bin")), content);
}

TEST(TuglineToMoorage, NameWithDirectoryPartIsStoredUnderItsFinalComponent)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    mkdir(src.File("outbox").c_str(), 0755);
    std::string content = RandomBytes(9000, 6);
    WriteFile(src.File("outbox/report.txt"), content);
    Outcome o = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("outbox/report.txt"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    ASSERT_TRUE(receiver.WaitForText(RECEIVER_END));
    EXPECT_NE(receiver.Out().find(Console("클라이언트가 보내려는 파일 : outbox/report.txt\n")), std::string::npos);
    EXPECT_EQ(ReadFile(receiver.Dir().File("report.txt")), content);
    EXPECT_FALSE(FileExists(receiver.Dir().File("outbox")));
}

namespace {

// The numbers the receiver printed after "-> 받을 데이터 크기: ", in order.
std::vector<long> Announcements(const std::string& receiverOut)
{
    std::vector<long> values;
    std::string marker = Console(RECEIVER_ANNOUNCED);
    for (size_t at = receiverOut.find(marker); at != std::string::npos; at = receiverOut.find(marker, at + 1)) {
        values.push_back(strtol(receiverOut.c_str() + at + marker.size(), nullptr, 10));
    }
    return values;
}

// Lets the receiver run in short slices, stopped between them, until its
// stored file holds at least size bytes (bounded by timeoutMs). Returns with
// the receiver stopped, so that the sender cannot get far before it is killed.
bool RunReceiverUntilStored(Process& receiver, const std::string& path, int64_t size, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        receiver.Signal(SIGSTOP);
        if (FileSize(path) >= size) return true;
        receiver.Signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

} // namespace

TEST(TuglineToMoorage, TransferKilledAgainAndAgainIsCompletedByTheTailAlone)
{
    ShrinkSocketBuffers();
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
        auto p = StartTugline(src.Path(), Answers("big.bin"));
        bool reached = RunReceiverUntilStored(receiver.Proc(), stored, size * killPoints[i] / 100, 60000);
        p->Signal(SIGKILL);
        EXPECT_EQ(p->Wait(WAIT_MS), 128 + SIGKILL);
        receiver.Proc().Signal(SIGCONT);
        ASSERT_TRUE(reached);
        ASSERT_TRUE(receiver.WaitForText(RECEIVER_END, (int)i + 1, 60000));
        int64_t now = FileSize(stored);
        ASSERT_LT(now, size) << "the run was not interrupted";
        EXPECT_EQ(ReadFile(stored), content.substr(0, (size_t)now)) << "the stored file is no prefix";
        std::vector<long> announced = Announcements(receiver.Out());
        ASSERT_EQ(announced.size(), i + 1);
        EXPECT_EQ(announced.back(), size - held);
        EXPECT_EQ(Occurrences(receiver.Out(), Console(RECEIVER_FAILURE)), (int)i + 1);
        RecordProperty("stored_after_kill_" + std::to_string(i + 1), std::to_string(now));
        held = now;
    }

    Outcome last = RunToEnd({LinuxProgram("tugline")}, src.Path(), Answers("big.bin"), 120000);
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_TRUE(StartsWith(WithoutCR(last.out), Prompts()));
    std::string out = WithoutCR(last.out);
    EXPECT_EQ(out.substr(out.size() - ConsoleFormat(DONE, (int)(size - held)).size()),
              ConsoleFormat(DONE, (int)(size - held)));
    ASSERT_TRUE(receiver.WaitForText(RECEIVER_END, 4, 60000));
    std::vector<long> announced = Announcements(receiver.Out());
    ASSERT_EQ(announced.size(), 4u);
    EXPECT_EQ(announced.back(), size - held);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(RECEIVER_SUCCESS)), 1);
    EXPECT_EQ(FileSize(stored), size);
    EXPECT_TRUE(ReadFile(stored) == content) << "stored file differs from the sent one";
}
