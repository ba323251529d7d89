// The timed sender, against a raw listener that checks its exact bytes, and
// end to end with the real receiver.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>

using namespace harness;

namespace {

const char* const ADDRESS_PROMPT = "접속하려는 서버의 IP주소를 대시오 : ";
const char* const PORT_PROMPT = "접속하려는 서버의 Port를 대시오 : ";
const char* const FILE_PROMPT = "보낼 파일 이름을 입력하시오. : ";
const char* const PROGRESS = "전송률 = %d%%\n";
const char* const DONE = "파일 전송 완료!: %d 바이트\n";
const char* const ELAPSED_START = "전송 소요 시간: ";
const char* const READ_FAILURE = "파일 읽기 실패: ";
const char* const FILE_TOO_LARGE = "파일이 2GiB 이상이거나 크기를 알 수 없어 보낼 수 없습니다: %s\n";
const char* const NAME_TOO_LONG = "파일 이름이 너무 깁니다(255바이트까지): 보내지 않고 끝냅니다\n";
const char* const NO_HELD_SIZE = "서버가 받아 둔 크기를 알리지 않고 연결을 닫았습니다\n";
const char* const BAD_HELD_SIZE = "서버가 알린 받아 둔 크기가 올바르지 않습니다: %d\n";
const char* const HOLDS_SOME =
    "서버에 같은 이름의 파일이 이미 %d 바이트 있어 보내지 않습니다. 이어 보내려면 tugline을 쓰시오\n";
const char* const RECEIVER_ANNOUNCED = "-> 받을 데이터 크기: %d\n";
const char* const RECEIVER_IGNORES = "이미 같은 파일이 받아져 있으므로 클라이언트의 요청을 무시합니다";
const char* const RECEIVER_SUCCESS = "파일을 모두 다운로드 하였음!\n";
const char* const RECEIVER_END = "파일 받기 종료";

const int WAIT_MS = 20000;
const size_t NAME_BLOCK = 256;
const size_t ALL = (size_t)1 << 30;

std::string Prompts() { return Console(std::string(ADDRESS_PROMPT) + PORT_PROMPT + FILE_PROMPT); }

std::string Answers(const std::string& name) { return "127.0.0.1 9000 " + name + "\n"; }

std::unique_ptr<Process> StartRegatta(const std::string& workDir, const std::string& input)
{
    auto p = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("regatta")}, workDir);
    p->Write(input);
    p->CloseInput();
    return p;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One run against a raw listener. The listener takes the name block and the
// announced size before it answers anything; then it notes whether a byte
// came without an answer, answers, and collects the rest up to the close.
struct RawRun {
    int exitCode = -2;
    bool connected = false;
    std::string head;            // what came before the answer
    std::string beforeAnswer;    // anything beyond the head before the answer
    std::string after;           // everything after the answer
    std::string out;
    std::string err;
};

RawRun RunRaw(const std::string& workDir, const std::string& input, const std::string& answer,
              bool closeAfterAnswer = false)
{
    RawRun run;
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    auto p = StartRegatta(workDir, input);
    Peer peer = listener.Accept(WAIT_MS);
    run.connected = peer.Connected();
    if (run.connected) {
        run.head = peer.Receive(NAME_BLOCK + 4, WAIT_MS);
        if (run.head.size() == NAME_BLOCK + 4) {
            // A body byte may not come before the held size has been read.
            run.beforeAnswer = peer.Receive(1, 300);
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

std::string ProgressLines(const std::vector<int>& percents)
{
    std::string lines;
    for (int p : percents) lines += ConsoleFormat(PROGRESS, p);
    return lines;
}

std::vector<int> Range(int from, int to, int step = 1)
{
    std::vector<int> v;
    for (int i = from; i <= to; i += step) v.push_back(i);
    return v;
}

// The elapsed-time line: its shape, not its number.
void ExpectElapsedLine(const std::string& line)
{
    std::string start = Console(ELAPSED_START);
    ASSERT_TRUE(StartsWith(line, start)) << line;
    EXPECT_TRUE(std::regex_match(line.substr(start.size()), std::regex("-?[0-9]+\\.[0-9]{2} seconds\\.\n")))
        << line;
}

// The output of a complete transfer: prompts, progress, completion, elapsed.
void ExpectCompleteOutput(const std::string& out, const std::vector<int>& percents, int size)
{
    std::string expected = Prompts() + ProgressLines(percents) + ConsoleFormat(DONE, size);
    ASSERT_TRUE(StartsWith(out, expected)) << out.substr(0, 400);
    ExpectElapsedLine(out.substr(expected.size()));
}

} // namespace

// --- Exact bytes and progress -------------------------------------------------

TEST(Regatta, SendsNameSizeAndWholeFileAndShowsEachRiseOfThePercentage)
{
    struct Case {
        const char* label;
        int size;
        std::vector<int> percents;
    };
    const Case cases[] = {
        {"three chunks", 3 * 4096, {33, 66, 100}},
        {"one byte over a chunk", 4097, {99, 100}},
        {"two chunks", 2 * 4096, {50, 100}},
        {"one byte", 1, {100}},
        {"one chunk", 4096, {100}},
        {"fifty chunks: every second value", 50 * 4096, Range(2, 100, 2)},
        {"exactly 100 chunks", 100 * 4096, Range(1, 100)},
        {"244 chunks and 576 bytes", 244 * 4096 + 576, Range(1, 100)},
        {"empty file", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string content = RandomBytes((size_t)c.size, (uint32_t)c.size + 3);
        WriteFile(dir.File("data.bin"), content);
        RawRun run = RunRaw(dir.Path(), Answers("data.bin"), WireCount(0));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, NameBlock("data.bin") + WireCount(c.size));
        EXPECT_EQ(run.beforeAnswer, "");
        EXPECT_TRUE(run.after == content) << "body of " << run.after.size() << " bytes";
        EXPECT_EQ(run.exitCode, 0);
        ExpectCompleteOutput(run.out, c.percents, c.size);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Regatta, NameGoesOutAsTypedAndOpensThatPath)
{
    TempDir dir;
    mkdir(dir.File("sub").c_str(), 0755);
    const std::string names[] = {"sub/part.bin", dir.File("absolute.bin")};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string content = RandomBytes(5000, 9);
        WriteFile(name[0] == '/' ? name : dir.File(name), content);
        RawRun run = RunRaw(dir.Path(), Answers(name), WireCount(0));
        EXPECT_EQ(run.head, NameBlock(name) + WireCount(5000));
        EXPECT_EQ(run.after, content);
    }
}

// --- Files that cannot be sent, and answers that cannot be used ---------------

TEST(Regatta, FileThatCannotBeSentEndsWithExitOneBeforeAnyByte)
{
    TempDir dir;
    mkdir(dir.File("adir").c_str(), 0755);
    WriteFile(dir.File("huge"), "");
    ASSERT_EQ(truncate(dir.File("huge").c_str(), (off_t)1 << 31), 0);
    struct Case {
        const char* label;
        std::string input;
        std::string err;
        bool perror;
    };
    const Case cases[] = {
        {"name that does not open", Answers("missing.bin"), READ_FAILURE, true},
        {"input ends at the file-name prompt", "127.0.0.1 9000\n", READ_FAILURE, true},
        {"name of 256 bytes", Answers(std::string(256, 'x')), Console(NAME_TOO_LONG), false},
        {"a directory", Answers("adir"), ConsoleFormat(FILE_TOO_LARGE, "adir"), false},
        {"a file of 2 GiB", Answers("huge"), ConsoleFormat(FILE_TOO_LARGE, "huge"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(dir.Path(), c.input, WireCount(0));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, "") << "a byte reached the receiver";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, Prompts());
        if (c.perror) {
            std::string prefix = Console(c.err);
            EXPECT_TRUE(StartsWith(run.err, prefix)) << run.err;
            EXPECT_EQ(Occurrences(run.err, "\n"), 1);
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST(Regatta, ReceiverThatHoldsSomeOfTheFileGetsNoBodyByte)
{
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(10000, 1));
    RawRun run = RunRaw(dir.Path(), Answers("f"), WireCount(1234));
    EXPECT_EQ(run.head, NameBlock("f") + WireCount(10000));
    EXPECT_EQ(run.beforeAnswer, "");
    EXPECT_EQ(run.after, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Prompts() + ConsoleFormat(HOLDS_SOME, 1234));
    EXPECT_EQ(run.err, "");
}

TEST(Regatta, UnusableHeldSizeEndsFatallyWithoutBody)
{
    struct Case {
        const char* label;
        std::string answer;
        std::string err;
    };
    const Case cases[] = {
        {"receiver closes without answering", "", Console(NO_HELD_SIZE)},
        {"receiver closes after three of four bytes", std::string("\x00\x00\x00", 3), Console(NO_HELD_SIZE)},
        {"negative held size", WireCount(-1), ConsoleFormat(BAD_HELD_SIZE, -1)},
    };
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(10000, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawRun run = RunRaw(dir.Path(), Answers("f"), c.answer, true);
        EXPECT_EQ(run.head, NameBlock("f") + WireCount(10000));
        EXPECT_EQ(run.beforeAnswer, "");
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out, Prompts());
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Regatta, NoReceiverListeningShowsTheConnectBoxAndNeverAsksForTheFile)
{
    TempDir dir;
    WriteFile(dir.File("f"), "abc");
    Outcome o = RunToEnd({LinuxProgram("regatta")}, dir.Path(), Answers("f"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 255);
    EXPECT_EQ(WithoutCR(o.out), Console(std::string(ADDRESS_PROMPT) + PORT_PROMPT));
    EXPECT_NE(o.err.find("[ connect() ]"), std::string::npos) << o.err;
}

TEST(Regatta, SendFailingMidBodyIsShownWithoutCompletionOrTime)
{
    TempDir dir;
    const int size = 64 << 20;
    WriteFile(dir.File("big"), RandomBytes((size_t)size, 4));
    Listener listener;
    auto p = StartRegatta(dir.Path(), Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(NAME_BLOCK + 4, WAIT_MS), NameBlock("big") + WireCount(size));
    peer.Send(WireCount(0));
    ASSERT_EQ(peer.Receive(65536, WAIT_MS).size(), 65536u);
    peer.Reset();
    EXPECT_EQ(p->Wait(WAIT_MS), 0);
    std::string out = WithoutCR(p->Stdout());
    ASSERT_TRUE(StartsWith(out, Prompts()));
    std::string rest = out.substr(Prompts().size());
    size_t report = rest.find("[send()] ");
    ASSERT_NE(report, std::string::npos) << rest.substr(0, 400);
    // Before the report only progress lines, rising from 1.
    std::string progress = rest.substr(0, report);
    int lines = Occurrences(progress, "\n");
    EXPECT_EQ(progress, ProgressLines(Range(1, lines)));
    EXPECT_LT(lines, 100);
    std::string line = rest.substr(report + 9);
    EXPECT_GT(line.size(), 1u) << "no system text";
    EXPECT_EQ(Occurrences(line, "\n"), 1);
    EXPECT_EQ(line.back(), '\n') << "nothing may follow the report";
    EXPECT_EQ(out.find(Console(ELAPSED_START)), std::string::npos);
    EXPECT_EQ(WithoutCR(p->Stderr()), "");
}

TEST(Regatta, ProgressLineShowsAsSoonAsThePercentageRises)
{
    TempDir dir;
    const int size = 64 << 20;
    WriteFile(dir.File("big"), RandomBytes((size_t)size, 6));
    Listener listener;
    auto p = StartRegatta(dir.Path(), Answers("big"));
    Peer peer = listener.Accept(WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(NAME_BLOCK + 4, WAIT_MS).size(), NAME_BLOCK + 4);
    peer.Send(WireCount(0));
    // Read a little at a time until the first line is out: it must come long
    // before the body ends (the socket buffers hold far less than 64 MiB).
    std::string first = ConsoleFormat(PROGRESS, 1);
    size_t taken = 0;
    bool shown = false;
    for (int i = 0; i < 1000 && !shown; ++i) {
        std::string got = peer.Receive(65536, WAIT_MS);
        ASSERT_FALSE(got.empty());
        taken += got.size();
        shown = p->Stdout().find(first) != std::string::npos;
    }
    EXPECT_TRUE(shown);
    EXPECT_LT(taken, (size_t)size / 2);
    EXPECT_TRUE(p->Running());
}

// --- End to end with the real receiver ---------------------------------------

TEST(RegattaToMoorage, NewFileArrivesByteIdenticalWithTheReceiversSuccess)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int size = 244 * 4096 + 576;
    std::string content = RandomBytes((size_t)size, 5);
    WriteFile(src.File("new.bin"), content);
    Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers("new.bin"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    ExpectCompleteOutput(WithoutCR(o.out), Range(1, 100), size);
    ASSERT_TRUE(receiver.WaitForText(RECEIVER_END));
    EXPECT_EQ(ReadFile(receiver.Dir().File("new.bin")), content);
    EXPECT_NE(receiver.Out().find(ConsoleFormat(RECEIVER_ANNOUNCED, size)), std::string::npos);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(RECEIVER_SUCCESS)), 1);
}

TEST(RegattaToMoorage, EmptyFileIsAnnouncedAsZeroAndIgnoredByTheReceiver)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    WriteFile(src.File("empty"), "");
    Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers("empty"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    ExpectCompleteOutput(WithoutCR(o.out), {}, 0);
    ASSERT_TRUE(receiver.WaitForText(RECEIVER_IGNORES));
    EXPECT_FALSE(FileExists(receiver.Dir().File("empty")));
}

TEST(RegattaToMoorage, ReceiverThatHoldsSomeOfTheFileKeepsItUnchanged)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string held = RandomBytes(777, 6);
    WriteFile(receiver.Dir().File("part.bin"), held);
    TempDir src;
    WriteFile(src.File("part.bin"), RandomBytes(5000, 7));
    Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers("part.bin"), WAIT_MS);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(WithoutCR(o.out), Prompts() + ConsoleFormat(HOLDS_SOME, 777));
    ASSERT_TRUE(receiver.WaitForText(RECEIVER_END));
    EXPECT_EQ(ReadFile(receiver.Dir().File("part.bin")), held);
}

TEST(RegattaToMoorage, LargeBodyLosesNoByteAtTheClose)
{
    // 64 MiB fills the socket buffers, so the close comes while the tail is
    // still queued: an unread held size would turn it into a reset.
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir src;
    const int size = 64 << 20;
    std::string content = RandomBytes((size_t)size, 8);
    WriteFile(src.File("big.bin"), content);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        std::string name = "big" + std::to_string(i) + ".bin";
        ASSERT_EQ(link(src.File("big.bin").c_str(), src.File(name).c_str()), 0);
        Outcome o = RunToEnd({LinuxProgram("regatta")}, src.Path(), Answers(name), 120000);
        EXPECT_EQ(o.exitCode, 0);
        ExpectCompleteOutput(WithoutCR(o.out), Range(1, 100), size);
        ASSERT_TRUE(receiver.WaitForText(RECEIVER_END, i, 60000));
        EXPECT_EQ(Occurrences(receiver.Out(), Console(RECEIVER_SUCCESS)), i) << receiver.Out();
        EXPECT_EQ(FileSize(receiver.Dir().File(name)), size);
        EXPECT_TRUE(ReadFile(receiver.Dir().File(name)) == content) << "stored file differs";
    }
}
