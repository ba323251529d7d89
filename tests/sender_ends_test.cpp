// How the senders end. A sender says done, and ends with 0, only when the
// receiver closed after it had met the end of the body; a receiver that gives
// up on the body (it closes or resets first) makes it end with 2, so that a
// script runs it again. What the receiver answers before the body has its own
// codes. Each ending is held to the man page's EXIT STATUS entry for its code.
#include "sender_ends_test.h"

#include "expected_texts.h"
#include "harness.h"
#include "sender_support.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

using namespace harness;
using namespace expected;
using namespace senders;

namespace {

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
    const char* line = NOT_TAKEN;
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
};
// Apart from the others: it needs root for its disk, and skips without.
const Ending DISK_FILLS{"moorage's disk fills during the body", Receiver::OursDiskFills, 4 << 20, 2, false};

struct Ended {
    int exitCode = -2;
    std::string out; // after the prompts
    std::string err;
};

class EndingsOfOneSender {
public:
    explicit EndingsOfOneSender(const SenderProgram& sender) : program(sender) {}

    // Runs the case against its receiver and checks how the sender ended.
    void Check(const Ending& c)
    {
        TempDir dir;
        TempDir receiverDir;
        std::string content = RandomBytes((size_t)c.size, (uint32_t)c.size);
        WriteFile(dir.File("f"), content);
        std::unique_ptr<SmallDisk> disk;
        if (c.receiver == Receiver::OursDiskFills) {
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
        ExpectManPageExplains(program.name, c.exitCode, c.done ? "Done" : std::string(c.line, strlen(c.line) - 1));
        const char* done = program.sizeFirst ? TIMED_DONE : RESUME_DONE;
        EXPECT_EQ(e.out.find(ConsoleFormat(done, c.size)) != std::string::npos, c.done) << e.out;
        EXPECT_EQ(e.out.find(Console(ELAPSED_START)) != std::string::npos, c.done && program.sizeFirst) << e.out;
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

private:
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
        auto sender = StartSender(program, dir, Answers("f"));
        Peer peer = listener.Accept(WAIT_MS);
        EXPECT_TRUE(peer.Connected());
        EXPECT_EQ(peer.Receive(program.Head(), WAIT_MS).size(), program.Head());
        peer.Send(WireCount(0));
        if (receiver == Receiver::RawSendsMoreAndCloses) peer.Send("more");
        // tugline announces after the held size; regatta did before it.
        if (!program.sizeFirst) {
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
        auto sender = StartSender(program, dir, Answers("f"));
        Ended e = Finish(*sender);
        if (serves) {
            EXPECT_TRUE(receiver.WaitForStdout(Console(END_PREFIX), WAIT_MS)) << receiver.Stdout();
        }
        verdict = WithoutCR(receiver.Stdout());
        receiver.Signal(SIGKILL);
        receiver.Wait(WAIT_MS);
        return e;
    }

    const SenderProgram& program;
};

} // namespace

// --- After the body: did the receiver take it? --------------------------------

TEST_P(SenderEndings, ExitCodeAndLastLineTellWhetherTheReceiverTookTheBody)
{
    EndingsOfOneSender endings(GetParam());
    for (const Ending& c : ENDINGS) {
        SCOPED_TRACE(c.label);
        endings.Check(c);
    }
}

TEST_P(SenderEndings, DiskThatFillsUnderTheReceiverMakesItEndWithTwo)
{
    if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root (mount namespace and tmpfs)";
    EndingsOfOneSender(GetParam()).Check(DISK_FILLS);
}

// A receiver whose disk fills near the end of the body has often read the
// whole body when its last write fails: it gives up on a body that left
// nothing unread. The sender must not take that for "all taken": it ends
// with 2 and never prints its completion line. (The Windows senders under
// wine read the receiver's reset after their own end as an orderly end, and
// wine's receiver has its files opened by the wineserver, outside this
// test's mount: neither has a row here.)
TEST_P(SenderEndings, DiskThatFillsNearTheEndOfTheBodyMakesItEndWith2WithoutTheCompletionLine)
{
    if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root";
    const int DISK = 1 << 20;
    // How far before the end of the body the disk is full: a few bytes, one
    // chunk, and more than one receive brings at once.
    const int distances[] = {10, 4096, 50000};
    const SenderProgram& program = GetParam();
    for (int distance : distances) {
        SCOPED_TRACE(std::string(program.name) + ", full " + std::to_string(distance) + " bytes before the end");
        TempDir senderDir;
        TempDir receiverDir;
        SmallDisk disk(receiverDir.Path(), DISK);
        ASSERT_TRUE(disk.Mounted());
        const int size = DISK + distance;
        std::string content = RandomBytes((size_t)size, (uint32_t)distance);
        WriteFile(senderDir.File("f"), content);
        Process receiver({LinuxProgram("moorage")}, receiverDir.Path());
        ASSERT_TRUE(WaitForListen(9000, WAIT_MS));
        auto sender = StartSender(program, senderDir.Path(), Answers("f"));
        int exitCode = sender->Wait(WAIT_MS);
        EXPECT_TRUE(receiver.WaitForStdout(Console(FAILURE), WAIT_MS)) << receiver.Stdout();
        receiver.Signal(SIGKILL);
        receiver.Wait(WAIT_MS);

        EXPECT_EQ(exitCode, 2) << sender->Stdout() << sender->Stderr();
        const char* done = program.sizeFirst ? TIMED_DONE : RESUME_DONE;
        EXPECT_EQ(WithoutCR(sender->Stdout()).find(ConsoleFormat(done, size)), std::string::npos)
            << sender->Stdout();
        // A send that failed on the way, or the end of the receiver's side.
        std::string out = WithoutCR(sender->Stdout());
        std::string err = WithoutCR(sender->Stderr());
        EXPECT_TRUE(err == Console(NOT_TAKEN) || out.find("[send()] ") != std::string::npos) << out << err;
        std::string stored = ReadFile(receiverDir.File("f"));
        EXPECT_LT(stored.size(), content.size());
        EXPECT_TRUE(StartsWith(content, stored)) << "not a beginning of the file";
    }
}

// A send that fails once part of the body has gone out: the progress so far,
// then the send line, and nothing after it (no verdict, no time).
TEST_P(SenderEndings, SendFailingMidBodyIsShownAfterTheProgressWithoutVerdictOrTime)
{
    const SenderProgram& program = GetParam();
    struct Case {
        const char* label;
        size_t bodyTaken; // body bytes the receiver reads before it goes
        bool reset;       // reset, or an orderly close
    };
    const Case cases[] = {
        {"receiver resets after 64 KiB of body", 65536, true},
        // The next send meets a closed connection: a broken pipe, which must
        // not end the program.
        {"receiver closes right after the held size", 0, false},
    };
    TempDir dir;
    const int size = 64 << 20;
    WriteFile(dir.File("big"), RandomBytes((size_t)size, 4));
    const std::string head = NameBlock("big") + (program.sizeFirst ? WireCount(size) : "");
    const std::string announcement = program.sizeFirst ? "" : WireCount(size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Listener listener;
        auto p = StartSender(program, dir.Path(), Answers("big"));
        Peer peer = listener.Accept(WAIT_MS);
        ASSERT_TRUE(peer.Connected());
        ASSERT_EQ(peer.Receive(program.Head(), WAIT_MS), head);
        peer.Send(WireCount(0));
        if (c.bodyTaken > 0) {
            size_t taken = announcement.size() + c.bodyTaken;
            ASSERT_EQ(peer.Receive(taken, WAIT_MS).size(), taken);
        }
        if (c.reset) {
            peer.Reset();
        } else {
            peer.Close();
        }
        EXPECT_EQ(p->Wait(WAIT_MS), 2);
        std::string out = WithoutCR(p->Stdout());
        ASSERT_TRUE(StartsWith(out, Prompts()));
        std::string rest = out.substr(Prompts().size());
        size_t report = rest.find("[send()] ");
        ASSERT_NE(report, std::string::npos) << rest.substr(0, 400);
        std::string progress = rest.substr(0, report);
        // tugline shows a dot a chunk, regatta a line for each rise of the percentage.
        if (!program.sizeFirst) {
            EXPECT_GE(report, c.bodyTaken / 4096) << "the chunks taken before the failure have their dots";
            EXPECT_EQ(progress, Dots((int)report));
        } else {
            // Only progress lines, rising from 1.
            int lines = Occurrences(progress, "\n");
            EXPECT_EQ(progress, ProgressLines(Range(1, lines)));
            EXPECT_LT(lines, 100);
            EXPECT_EQ(out.find(Console(ELAPSED_START)), std::string::npos);
        }
        std::string line = rest.substr(report + 9);
        ASSERT_GT(line.size(), 1u) << "no system text";
        EXPECT_EQ(Occurrences(line, "\n"), 1);
        EXPECT_EQ(line.back(), '\n') << "nothing may follow the report";
        EXPECT_EQ(WithoutCR(p->Stderr()), "");
    }
}

// --- Before the body: the receiver's answer -----------------------------------

// What the receiver answers decides before any body byte: no answer, a file
// it holds whole, more than the file has. Each ending has its code, its line,
// and its entry in the man page.
TEST_P(SenderEndings, AnswerBeforeTheBodyGivesItsCodeLineAndManPageEntry)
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
        if (c.program.sizeFirst != GetParam().sizeFirst) continue;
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

// --- On both builds --------------------------------------------------------------

// Only the receiver's end tells whether it took the body: one that comes
// before tugline's own, or a reset, means it did not, and tugline ends with 2
// so that a script runs it again. 5000 bytes fit into the connection's
// buffers whatever the receiver does; 8 MiB do not.
TEST_P(SenderEndsOnBothBuilds, ReceiverThatGivesUpOnTheBodyMakesItEndWithTwo)
{
    const Build& build = GetParam();
    enum class End { CloseUnread, ResetAfterPart, ReadAllAndReset, ReadAllAndClose, SendMoreReadAllAndClose };
    struct Case {
        const char* label;
        End end;
        int size;
        int exitCode;
        // Under wine a reset that comes after tugline's end reads as an
        // orderly end (recv gives 0, SO_ERROR 0, no SIO_TCP_INFO).
        bool linuxOnly;
    };
    const Case cases[] = {
        {"closes after the announcement, the body unread", End::CloseUnread, 5000, 2, false},
        {"resets after 64 KiB of the body", End::ResetAfterPart, 8 << 20, 2, false},
        {"reads everything, then resets", End::ReadAllAndReset, 5000, 2, true},
        {"reads everything, then closes", End::ReadAllAndClose, 5000, 0, false},
        // No receiver of the protocol sends anything after the held size:
        // what this one did with the body nobody can say.
        {"sends bytes after the held size, reads everything, then closes", End::SendMoreReadAllAndClose, 5000, 2,
         false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        if (c.linuxOnly && build.windows) continue;
        SCOPED_TRACE(c.label);
        std::string content = RandomBytes((size_t)c.size, 31);
        WriteFile(dir.File("f"), content);
        Listener listener;
        ASSERT_TRUE(listener.Listening());
        auto p = StartSender(build, TUGLINE, dir.Path(), Answers("f"));
        Peer peer = listener.Accept(build.waitMs);
        ASSERT_TRUE(peer.Connected());
        ASSERT_EQ(peer.Receive(NAME_BLOCK, build.waitMs), NameBlock("f"));
        peer.Send(WireCount(0));
        ASSERT_EQ(peer.Receive(4, build.waitMs), WireCount(c.size));
        if (c.end == End::SendMoreReadAllAndClose) peer.Send("more");
        switch (c.end) {
        case End::CloseUnread: peer.Close(); break;
        case End::ResetAfterPart:
            EXPECT_EQ(peer.Receive(65536, build.waitMs).size(), 65536u);
            peer.Reset();
            break;
        case End::ReadAllAndReset:
            EXPECT_TRUE(peer.Receive(ALL, build.waitMs) == content);
            peer.Reset();
            break;
        case End::ReadAllAndClose:
        case End::SendMoreReadAllAndClose:
            // The end of the stream comes only with tugline's shutdown: it
            // waits for this close after it.
            EXPECT_TRUE(peer.Receive(ALL, build.waitMs) == content);
            peer.Close();
            break;
        }
        EXPECT_EQ(p->Wait(build.waitMs), c.exitCode);
        std::string out = WithoutCR(p->Stdout());
        ASSERT_TRUE(StartsWith(out, Prompts(build))) << out;
        std::string after = out.substr(Prompts(build).size());
        std::string err = WithoutCR(p->Stderr());
        if (c.exitCode == 0) {
            EXPECT_EQ(after, Dots(2) + ConsoleOf(build, Format(RESUME_DONE, c.size)));
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(after.find(ConsoleOf(build, "파일 전송 완료")), std::string::npos) << after;
        // A failed send or receive has its line after the dots; an end that
        // came before the wait for it, or during it, the line on standard
        // error. Which it is depends on when the end meets the last bytes.
        bool sendFailed = after.find("[send()] ") != std::string::npos;
        if (c.end == End::SendMoreReadAllAndClose) {
            EXPECT_EQ(after, Dots(2));
            EXPECT_EQ(err, ConsoleOf(build, UNASKED_BYTES));
        } else if (!sendFailed) {
            EXPECT_EQ(err, ConsoleOf(build, NOT_TAKEN)) << after;
        }
    }
}
