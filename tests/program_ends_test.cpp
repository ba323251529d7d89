// How the programs end. A sender says done, and ends with 0, only when the
// receiver closed after it had met the end of the body; a receiver that gives
// up on the body (it closes or resets first) makes it end with 2, so that a
// script runs tugline again. With any argument, each program prints its one
// usage line and ends.
#include "expected_texts.h"
#include "harness.h"
#include "sender_support.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace senders {
// Found by the test's parameter names through its namespace.
inline void PrintTo(const SenderProgram& p, std::ostream* os) { *os << p.name; }
} // namespace senders

using namespace harness;
using namespace expected;
using namespace senders;

namespace {

const char TAKEN_NOT[] = "서버가 파일을 끝까지 받지 않고 연결을 끊었습니다\n";

// What stands at the other end of the connection.
enum class Receiver {
    RawClosesAfterAnnouncement, // reads the name and the size, closes without reading the body
    RawReadsPartAndCloses,      // reads 16 KiB of the body, then closes
    RawReadsAllAndResets,       // reads to the end of the stream, then resets instead of closing
    RawReadsAllAndCloses,       // a classic receiver: reads to the end of the stream, then closes
    RawSendsMoreAndCloses,      // sends bytes after the held size, reads to the end, then closes
    OursTakesAll,               // moorage, the file new to it
    OursCannotOpen,             // moorage, a directory where the file would be stored
    OursDiskFills,              // moorage on a disk that fills during the body
};

struct Ending {
    const char* label;
    Receiver receiver;
    int size;
    int exitCode;
    bool done; // the completion line is printed
    // The line on standard error that says why not (or a failed send's line
    // on standard output in its place), as the man page names it under the
    // exit code.
    const char* line = TAKEN_NOT;
};

// The entries of a program's EXIT STATUS in its man page: each code with the
// text that says when a program ends with it.
std::map<int, std::string> ExitStatusEntries(const std::string& program)
{
    std::string page = ReadFile(std::string(MOORAGE_SOURCE_DIR) + "/docs/man/" + program + ".1");
    size_t from = page.find(".SH EXIT STATUS\n");
    std::string section = from == std::string::npos ? "" : page.substr(from, page.find("\n.SH ", from + 1) - from);
    std::map<int, std::string> entries;
    const std::string tag = ".TP\n.B ";
    for (size_t at = section.find(tag); at != std::string::npos;) {
        size_t text = section.find('\n', at + tag.size());
        int code = atoi(section.substr(at + tag.size(), text - at - tag.size()).c_str());
        at = section.find(tag, text);
        entries[code] = section.substr(text + 1, at == std::string::npos ? std::string::npos : at - text - 1);
    }
    return entries;
}

// Checks that the man page gives the code, and names line under it.
void ExpectManPageExplains(const std::string& program, int code, const std::string& line)
{
    std::map<int, std::string> entries = ExitStatusEntries(program);
    ASSERT_EQ(entries.count(code), 1u) << program << "(1) lists no exit status " << code;
    EXPECT_NE(entries[code].find(line), std::string::npos)
        << program << "(1) does not name \"" << line << "\" under " << code << ":\n" << entries[code];
}

const Ending ENDINGS[] = {
    // Small enough to go into the connection's buffers whole: only the close
    // tells that nothing was taken.
    {"raw receiver closes after the announcement, small file", Receiver::RawClosesAfterAnnouncement, 5000, 2, false},
    {"raw receiver closes after the announcement, large file", Receiver::RawClosesAfterAnnouncement, 8 << 20, 2,
     false},
    {"raw receiver reads part of the body and closes", Receiver::RawReadsPartAndCloses, 300000, 2, false},
    {"raw receiver reads everything and resets", Receiver::RawReadsAllAndResets, 300000, 2, false},
    {"raw classic receiver reads to the end and closes", Receiver::RawReadsAllAndCloses, 300000, 0, true},
    {"raw receiver sends bytes after the held size", Receiver::RawSendsMoreAndCloses, 300000, 2, false, UNASKED_BYTES},
    {"moorage takes the whole file", Receiver::OursTakesAll, 300000, 0, true},
    {"moorage cannot open its file for appending", Receiver::OursCannotOpen, 5000, 2, false},
    {"moorage's disk fills during the body", Receiver::OursDiskFills, 4 << 20, 2, false},
};

struct Ended {
    int exitCode = -2;
    std::string out; // after the prompts
    std::string err;
};

class SenderEndings : public testing::TestWithParam<SenderProgram> {
protected:
    const SenderProgram& Program() const { return GetParam(); }

    Ended Finish(Process& sender)
    {
        Ended e;
        e.exitCode = sender.Wait(WAIT_MS);
        std::string out = WithoutCR(sender.Stdout());
        EXPECT_TRUE(StartsWith(out, Prompts())) << out;
        e.out = out.substr(std::min(out.size(), Prompts().size()));
        e.err = WithoutCR(sender.Stderr());
        return e;
    }

    Ended AgainstRaw(Receiver receiver, const std::string& dir)
    {
        Listener listener;
        EXPECT_TRUE(listener.Listening());
        auto sender = StartSender(Program(), dir, Answers("f"));
        Peer peer = listener.Accept(WAIT_MS);
        EXPECT_TRUE(peer.Connected());
        EXPECT_EQ(peer.Receive(Program().Head(), WAIT_MS).size(), Program().Head());
        peer.Send(WireCount(0));
        if (receiver == Receiver::RawSendsMoreAndCloses) peer.Send("more");
        // tugline announces after the held size; regatta did before it.
        if (!Program().sizeFirst) {
            EXPECT_EQ(peer.Receive(4, WAIT_MS).size(), 4u);
        }
        switch (receiver) {
        case Receiver::RawClosesAfterAnnouncement: peer.Close(); break;
        case Receiver::RawReadsPartAndCloses:
            EXPECT_EQ(peer.Receive(16384, WAIT_MS).size(), 16384u);
            peer.Close();
            break;
        case Receiver::RawReadsAllAndResets:
            peer.Receive(ALL, WAIT_MS);
            peer.Reset();
            break;
        default:
            peer.Receive(ALL, WAIT_MS);
            peer.Close();
            break;
        }
        return Finish(*sender);
    }

    // moorage in receiverDir; what it stored and said is checked by the
    // caller. It ends a connection that it served with its end line, printed
    // once it has closed; one whose file did not open, before.
    Ended AgainstOurs(const std::string& receiverDir, const std::string& dir, bool serves, std::string& verdict)
    {
        Process receiver({LinuxProgram("moorage")}, receiverDir);
        EXPECT_TRUE(WaitForListen(9000, WAIT_MS));
        auto sender = StartSender(Program(), dir, Answers("f"));
        Ended e = Finish(*sender);
        if (serves) {
            EXPECT_TRUE(receiver.WaitForStdout(Console(END_PREFIX), WAIT_MS)) << receiver.Stdout();
        }
        verdict = WithoutCR(receiver.Stdout());
        receiver.Signal(SIGKILL);
        receiver.Wait(WAIT_MS);
        return e;
    }
};

TEST_P(SenderEndings, ExitCodeAndLastLineTellWhetherTheReceiverTookTheBody)
{
    for (const Ending& c : ENDINGS) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        TempDir receiverDir;
        std::string content = RandomBytes((size_t)c.size, (uint32_t)c.size);
        WriteFile(dir.File("f"), content);
        std::unique_ptr<SmallDisk> disk;
        if (c.receiver == Receiver::OursDiskFills) {
            if (geteuid() != 0) {
                printf("skipped \"%s\": a disk of limited size needs root\n", c.label);
                continue;
            }
            disk = std::make_unique<SmallDisk>(receiverDir.Path(), 256 * 1024);
            ASSERT_TRUE(disk->Mounted());
        }
        if (c.receiver == Receiver::OursCannotOpen) {
            ASSERT_EQ(mkdir(receiverDir.File("f").c_str(), 0755), 0);
        }
        bool ours = c.receiver >= Receiver::OursTakesAll;
        std::string verdict;
        Ended e = ours ? AgainstOurs(receiverDir.Path(), dir.Path(), c.receiver != Receiver::OursCannotOpen, verdict)
                       : AgainstRaw(c.receiver, dir.Path());

        EXPECT_EQ(e.exitCode, c.exitCode) << e.out << e.err;
        ExpectManPageExplains(Program().name, c.exitCode, c.done ? "Done" : std::string(c.line, strlen(c.line) - 1));
        const char* done = Program().sizeFirst ? TIMED_DONE : RESUME_DONE;
        EXPECT_EQ(e.out.find(ConsoleFormat(done, c.size)) != std::string::npos, c.done) << e.out;
        EXPECT_EQ(e.out.find(Console(ELAPSED_START)) != std::string::npos, c.done && Program().sizeFirst) << e.out;
        if (c.done) {
            EXPECT_EQ(e.err, "");
        } else {
            // Either a send failed on the way, or the body went out whole and
            // the receiver's end said it was not taken.
            bool told = e.err == Console(c.line) || e.out.find("[send()] ") != std::string::npos;
            EXPECT_TRUE(told) << "out: " << e.out << "\nerr: " << e.err;
        }
        if (c.receiver == Receiver::OursTakesAll) {
            EXPECT_NE(verdict.find(Console(SUCCESS)), std::string::npos) << verdict;
            EXPECT_TRUE(ReadFile(receiverDir.File("f")) == content);
        } else if (ours) {
            EXPECT_EQ(verdict.find(Console(SUCCESS)), std::string::npos) << verdict;
        }
    }
}

// What the receiver answers decides before any body byte: no answer, a file
// it holds whole, more than the file has. Each ending has its code, its line,
// and its entry in the man page.
TEST(SenderEndsOnTheAnswer, ExitCodeLineAndManPageAgree)
{
    enum Held { NONE, WHOLE, MORE };
    struct Case {
        const SenderProgram& program;
        Held held;
        int exitCode;
        std::string line; // on standard output, or standard error
        bool onOutput;
        const char* manSays;
    };
    const int size = 10000;
    const Case cases[] = {
        {TUGLINE, NONE, 255, NO_HELD_SIZE, false, "서버가 받아 둔 크기를 알리지 않고 연결을 닫았습니다"},
        {REGATTA, NONE, 255, NO_HELD_SIZE, false, "서버가 받아 둔 크기를 알리지 않고 연결을 닫았습니다"},
        {TUGLINE, WHOLE, 0, ALREADY, true, "서버에 이미 파일이 올라가 있습니다."},
        {REGATTA, WHOLE, 0, ALREADY, true, "서버에 이미 파일이 올라가 있습니다."},
        // Neither sends the user to the other sender: the stored file is no
        // beginning of this one.
        {TUGLINE, MORE, 1, Format(HELD_LONGER, (long long)size + 10), false, "서버에 같은 이름의 파일이 이 파일보다 긴"},
        {REGATTA, MORE, 1, Format(HELD_LONGER, (long long)size + 10), false, "서버에 같은 이름의 파일이 이 파일보다 긴"},
    };
    TempDir dir;
    WriteFile(dir.File("f"), RandomBytes(size, 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + (c.held == NONE ? " no answer" : c.held == WHOLE ? " whole" : " more"));
        std::string answer = c.held == NONE ? "" : WireCount(c.held == WHOLE ? size : size + 10);
        RawRun run = RunRaw(c.program, dir.Path(), Answers("f"), answer, c.held == NONE);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const std::string& stream = c.onOutput ? run.out : run.err;
        EXPECT_NE(stream.find(Console(c.line)), std::string::npos) << "out: " << run.out << "\nerr: " << run.err;
        ExpectManPageExplains(c.program.name, c.exitCode, c.manSays);
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, SenderEndings, testing::Values(TUGLINE, REGATTA),
                         [](const testing::TestParamInfo<SenderProgram>& p) { return p.param.name; });

// A receiver whose disk fills near the end of the body has often read the
// whole body when its last write fails: it gives up on a body that left
// nothing unread. The sender must not take that for "all taken": it ends
// with 2 and never prints its completion line. (The Windows senders under
// wine read the receiver's reset after their own end as an orderly end, and
// wine's receiver has its files opened by the wineserver, outside this
// test's mount: neither has a row here.)
TEST(SenderEndsOnAFullDisk, NearTheEndOfTheBodyWith2AndWithoutTheCompletionLine)
{
    if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root";
    const int DISK = 1 << 20;
    // How far before the end of the body the disk is full: a few bytes, one
    // chunk, and more than one receive brings at once.
    const int distances[] = {10, 4096, 50000};
    for (const SenderProgram* program : {&TUGLINE, &REGATTA}) {
        for (int distance : distances) {
            SCOPED_TRACE(std::string(program->name) + ", full " + std::to_string(distance) + " bytes before the end");
            TempDir senderDir;
            TempDir receiverDir;
            SmallDisk disk(receiverDir.Path(), DISK);
            ASSERT_TRUE(disk.Mounted());
            const int size = DISK + distance;
            std::string content = RandomBytes((size_t)size, (uint32_t)distance);
            WriteFile(senderDir.File("f"), content);
            Process receiver({LinuxProgram("moorage")}, receiverDir.Path());
            ASSERT_TRUE(WaitForListen(9000, WAIT_MS));
            auto sender = StartSender(*program, senderDir.Path(), Answers("f"));
            int exitCode = sender->Wait(WAIT_MS);
            EXPECT_TRUE(receiver.WaitForStdout(Console(FAILURE), WAIT_MS)) << receiver.Stdout();
            receiver.Signal(SIGKILL);
            receiver.Wait(WAIT_MS);

            EXPECT_EQ(exitCode, 2) << sender->Stdout() << sender->Stderr();
            const char* done = program->sizeFirst ? TIMED_DONE : RESUME_DONE;
            EXPECT_EQ(WithoutCR(sender->Stdout()).find(ConsoleFormat(done, size)), std::string::npos)
                << sender->Stdout();
            // A send that failed on the way, or the end of the receiver's side.
            std::string out = WithoutCR(sender->Stdout());
            std::string err = WithoutCR(sender->Stderr());
            EXPECT_TRUE(err == Console(TAKEN_NOT) || out.find("[send()] ") != std::string::npos) << out << err;
            std::string stored = ReadFile(receiverDir.File("f"));
            EXPECT_LT(stored.size(), content.size());
            EXPECT_TRUE(content.compare(0, stored.size(), stored) == 0) << "not a beginning of the file";
        }
    }
}

// --- The usage line -----------------------------------------------------------

TEST(Usage, AnyArgumentPrintsOneLineAndEndsWithoutTouchingTheNetwork)
{
    struct Program {
        const char* name;
        const char* usage;
    };
    const Program programs[] = {
        {"moorage", "127.0.0.1:9000에서 파일을 받습니다. 인수 없이 실행하시오. 설명서: man moorage, Windows에서는 README.txt\n"},
        {"tugline", "파일을 보내고, 끊긴 전송은 이어 보냅니다. 답은 표준 입력으로 받습니다. --verify: 서버가 받아 둔 "
                    "내용과 저장한 내용을 확인합니다. 설명서: man tugline, Windows에서는 README.txt\n"},
        {"regatta", "파일을 통째로 보내고 걸린 시간을 알립니다. 답은 표준 입력으로 받습니다. --verify: 서버가 저장한 "
                    "내용을 확인합니다. 설명서: man regatta, Windows에서는 README.txt\n"},
    };
    struct Arguments {
        std::vector<std::string> args;
        int exitCode;
    };
    const Arguments cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"-h"}, 1},
        {{"--help", "more"}, 1},
        // The senders' option stands alone.
        {{"--verify", "more"}, 1},
        {{"file.bin"}, 1},
        {{""}, 1},
    };
    // A program that ignored its argument would listen, or ask and connect.
    Listener listener;
    ASSERT_TRUE(listener.Listening());
    TempDir dir;
    for (const Program& p : programs) {
        for (const Arguments& c : cases) {
            std::vector<std::string> argv{LinuxProgram(p.name)};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(std::string(p.name) + " " + (c.args[0].empty() ? "\"\"" : c.args[0]));
            Outcome o = RunToEnd(argv, dir.Path(), Answers("f"), WAIT_MS);
            std::string line = Console(std::string(p.name) + " " + PROJECT_VERSION + ": " + p.usage);
            EXPECT_EQ(o.exitCode, c.exitCode);
            EXPECT_EQ(WithoutCR(o.out), c.exitCode == 0 ? line : "");
            EXPECT_EQ(WithoutCR(o.err), c.exitCode == 0 ? "" : line);
            EXPECT_FALSE(listener.Accept(50).Connected());
        }
    }
}

} // namespace

// --- The documented retry loops ------------------------------------------------

// The sh loop of a document as it stands there, run with sh on a terminal as
// a user runs it, tugline found on the PATH: a refusal ends it with 1 after
// one try, a transfer with 0, and a receiver that is down for a moment is
// tried again until the file is across. (tests/retry_loops.pl reads the cmd
// and PowerShell loops.)
TEST(RetryLoop, DocumentedShLoopsEndWithTuglinesOwnCode)
{
    enum class Receiver { Running, StartedLater };
    struct Case {
        const char* label;
        bool fileThere;
        Receiver receiver;
        int exitCode;
    };
    const Case cases[] = {
        {"the file is missing", false, Receiver::Running, 1},
        {"a transfer", true, Receiver::Running, 0},
        {"the receiver down for a moment", true, Receiver::StartedLater, 0},
    };
    const std::string bin = LinuxProgram("tugline").substr(0, LinuxProgram("tugline").rfind('/'));
    const char* path = getenv("PATH");
    for (const char* document : {"README.md", "docs/man/tugline.1"}) {
        Outcome extracted = RunToEnd({"perl", std::string(MOORAGE_SOURCE_DIR) + "/tests/retry_loops.pl", "sh",
                                      std::string(MOORAGE_SOURCE_DIR) + "/" + document},
                                     "/", "", WAIT_MS);
        ASSERT_EQ(extracted.exitCode, 0) << document << ": " << extracted.err;
        const std::string loop = extracted.out;
        // The file that the loop's answers name.
        size_t at = loop.find("9000 ");
        ASSERT_NE(at, std::string::npos) << loop;
        const std::string name = loop.substr(at + 5, loop.find('\\', at) - at - 5);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(document) + ": " + c.label);
            TempDir dir;
            std::string content = RandomBytes(10000, 91);
            if (c.fileThere) WriteFile(dir.File(name), content);
            std::unique_ptr<RunningReceiver> receiver;
            if (c.receiver == Receiver::Running) receiver = std::make_unique<RunningReceiver>();
            TerminalProcess shell({"env", "PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "sh",
                                   "-c", loop},
                                  dir.Path());
            if (c.receiver == Receiver::StartedLater) {
                ASSERT_TRUE(shell.WaitForOutput("[ connect() ]", WAIT_MS)) << shell.Output();
                receiver = std::make_unique<RunningReceiver>();
            }
            ASSERT_TRUE(receiver->Listening());
            EXPECT_EQ(shell.WaitForExit(WAIT_MS), c.exitCode) << shell.Output();
            int tries = Occurrences(shell.Output(), Console(ADDRESS_PROMPT));
            if (c.receiver == Receiver::StartedLater) {
                EXPECT_GE(tries, 2) << shell.Output();
            } else {
                EXPECT_EQ(tries, 1) << shell.Output();
            }
            if (c.fileThere) {
                EXPECT_TRUE(ReadFile(receiver->Dir().File(name)) == content) << "not stored whole";
            }
        }
    }
}
