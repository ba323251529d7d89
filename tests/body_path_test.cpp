// The body's way between the connection and the files: urgent bytes, other
// programs appending to the stored file meanwhile, sources that change after
// they were sent or fail to be read.
#include "expected_texts.h"
#include "harness.h"
#include "appender.h"
#include "large_form.h"
#include "receiver_support.h"
#include "sender_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace harness;
using namespace expected;
using receivers::Accepted;
using receivers::Served;

namespace {

class ReceiverBodyPath : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(receiver.Listening()); }
    // Opens a connection up to the body: name block, held size, announcement.
    void Open(Peer& peer, const std::string& name, int announced)
    {
        ASSERT_TRUE(peer.Connected());
        ASSERT_TRUE(peer.Send(NameBlock(name)));
        ASSERT_EQ(peer.Receive(4), WireCount(0));
        ASSERT_TRUE(peer.Send(WireCount(announced)));
    }
    RunningReceiver receiver;
};

// The urgent byte is no part of the stream, and the stream goes on behind it.
TEST_F(ReceiverBodyPath, UrgentByteNeitherEndsNorJoinsTheBody)
{
    Peer peer;
    int port = peer.LocalPort();
    Open(peer, "urgent", 10000);
    ASSERT_TRUE(peer.Send(std::string(6000, 'A')));
    ASSERT_EQ(send(peer.Fd(), "U", 1, MSG_OOB), 1);
    ASSERT_TRUE(peer.Send(std::string(4000, 'B')));
    peer.Close();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("urgent")), std::string(6000, 'A') + std::string(4000, 'B'));
    EXPECT_EQ(receiver.Out(), Accepted(port, "urgent") + Served(port, 10000, SUCCESS));
}

// Bytes that someone else appends to the stored file while a body comes in
// stay whole where they were written; the body goes on after them.
TEST_F(ReceiverBodyPath, AnotherWritersAppendedLineStays)
{
    const std::string body = RandomBytes(256 * 1024, 16);
    const std::string line = "OTHER-WRITER-LINE\n";
    const std::string path = receiver.Dir().File("shared.log");
    Peer peer;
    int port = peer.LocalPort();
    Open(peer, "shared.log", (int)body.size());
    ASSERT_TRUE(peer.Send(body.substr(0, body.size() / 2)));
    ASSERT_TRUE(WaitForFileSize(path, 64 * 1024, 10000, 10));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
    close(fd);
    ASSERT_TRUE(peer.Send(body.substr(body.size() / 2)));
    peer.Close();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    std::string stored = ReadFile(path);
    ASSERT_EQ(stored.size(), body.size() + line.size());
    size_t at = stored.find(line);
    ASSERT_NE(at, std::string::npos) << "the other writer's line was overwritten";
    EXPECT_EQ(stored.substr(0, at) + stored.substr(at + line.size()), body);
    EXPECT_EQ(receiver.Out(), Accepted(port, "shared.log") + Served(port, (int)body.size(), SUCCESS));
}

// --- Keeping up with the connection ------------------------------------------

// A body that pauses, the connection kept: while the sender waits, the file
// holds every whole chunk that came, wherever the held size leaves the
// receiver's batches; the rest of the body then follows exactly.
TEST(ReceiverKeepsUp, PausedBodyIsStoredUpToItsLastWholeChunk)
{
    struct Case {
        const char* label;
        size_t held;
    };
    const Case cases[] = {
        {"new file", 0},
        {"whole chunks held, off a batch's end", 3 * 65536 + 8192},
        {"held size no whole number of chunks", 100000},
    };
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    const std::string body = RandomBytes(500000, 21);
    const size_t first = 300000;
    const size_t whole = first - first % 4096;
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "paused" + std::to_string(c.held);
        const std::string path = receiver.Dir().File(name);
        const std::string before = Letters(c.held, 7);
        if (c.held > 0) WriteFile(path, before);
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        ASSERT_TRUE(peer.Send(NameBlock(name)));
        ASSERT_EQ(peer.Receive(4), WireCount((int32_t)c.held));
        ASSERT_TRUE(peer.Send(WireCount((int32_t)body.size()) + body.substr(0, first)));
        ASSERT_TRUE(WaitForFileSize(path, (int64_t)(c.held + whole), 10000, 1))
            << "the file took " << FileSize(path) - (int64_t)c.held << " of the " << whole
            << " bytes of whole chunks sent";
        EXPECT_EQ(FileSize(path), (int64_t)(c.held + whole)) << "a chunk was stored before it was whole";
        ASSERT_TRUE(peer.Send(body.substr(first)));
        peer.Close();
        ASSERT_TRUE(receiver.WaitForText(END_PREFIX, ++served));
        EXPECT_TRUE(ReadFile(path) == before + body) << "the stored file differs";
    }
    EXPECT_EQ(receiver.Err(), "");
}

// A receive that fails with bytes still on their way: every whole chunk that
// came before it is stored, and nothing of the chunk it cut.
TEST(ReceiverKeepsUp, FailedReceiveStoresTheWholeChunksBeforeIt)
{
    const size_t before = 150000;
    const size_t head = NameBlock("cut").size() + 4;
    RunningReceiver receiver(
        WithFaults(LinuxProgram("moorage"), {"MOORAGE_FAULT_RECV_AFTER=" + std::to_string(head + before)}));
    ASSERT_TRUE(receiver.Listening());
    const std::string body = RandomBytes(1024 * 1024, 22);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    // Room for the whole body on its way, however slowly the receiver reads.
    int room = 4 * 1024 * 1024;
    ASSERT_EQ(setsockopt(peer.Fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
    ASSERT_TRUE(peer.Send(NameBlock("cut")));
    ASSERT_EQ(peer.Receive(4), WireCount(0));
    peer.Send(WireCount((int32_t)body.size()) + body);
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    std::string stored = ReadFile(receiver.Dir().File("cut"));
    EXPECT_EQ(stored.size(), before - before % 4096);
    EXPECT_TRUE(body.compare(0, stored.size(), stored) == 0) << "not a beginning of the body";
    std::string out = receiver.Out();
    EXPECT_EQ(out.find(Accepted(port, "cut") + ConsoleFormat(ANNOUNCED, (int)body.size()) + "[recv()] "), 0u)
        << out;
    EXPECT_NE(out.find(Console(FAILURE) + ConsoleFormat(END, port)), std::string::npos) << out;
}

// --- Another program appending all the while ----------------------------------

// How the connection reaches the body: the form it asks in, and the bytes
// stored under the name before.
enum class Form { Classic, Large, Checked };
struct AppendCase {
    const char* label;
    Form form;
    size_t stored;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.label; }

const AppendCase APPEND_CASES[] = {
    {"NewFileClassic", Form::Classic, 0},
    {"ResumedClassic", Form::Classic, 100000},
    {"NewFileLargeForm", Form::Large, 0},
    {"ResumedCheckedForm", Form::Checked, 100000},
};

std::string RequestOf(Form form, const std::string& name)
{
    if (form == Form::Classic) return NameBlock(name);
    return form == Form::Large ? large::LargeRequest(name) : large::CheckedRequest(name);
}

std::string AnswerOf(Form form, size_t held)
{
    if (form == Form::Classic) return WireCount((int32_t)held);
    return form == Form::Large ? large::LargeAnswer((int64_t)held) : large::CheckedAnswer((int64_t)held);
}

class ReceiverBesideAppender : public testing::TestWithParam<AppendCase> {};

// Every record that another program appends while a large body comes in
// stays whole and in its place, and the body arrives exactly around them.
TEST_P(ReceiverBesideAppender, EveryRecordStaysWholeAndTheBodyArrivesExactly)
{
    const AppendCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    CoresApart cores = PickCoresApart();
    ASSERT_TRUE(PinToCore(receiver.Proc().Pid(), cores.receiver));
    const std::string path = receiver.Dir().File("shared.log");
    const std::string before = Letters(c.stored, 3);
    if (c.stored > 0) WriteFile(path, before);
    const std::string body = Letters(64 * 1024 * 1024, 4);

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    ASSERT_TRUE(peer.Send(RequestOf(c.form, "shared.log")));
    std::string answer = AnswerOf(c.form, c.stored);
    ASSERT_EQ(peer.Receive(answer.size()), answer);
    bool checked = c.form == Form::Checked;
    if (checked) {
        ASSERT_EQ(peer.Receive(16), large::DigestOf(before)) << "not the digest of the held bytes";
        ASSERT_TRUE(peer.Send(large::AGREES));
    }
    ASSERT_TRUE(peer.Send(c.form != Form::Classic ? large::Count64((int64_t)body.size())
                                                  : WireCount((int32_t)body.size())));
    Appender appender(path, cores.appender);
    ASSERT_TRUE(appender.Started(10000));
    ASSERT_TRUE(peer.Send(body));
    long records = appender.Stop();
    ASSERT_GT(records, 0);
    if (checked) {
        // The receipt covers this connection's bytes, which all reached the
        // file in order behind the held part: it agrees, records or none.
        peer.ShutdownWrite();
        EXPECT_EQ(peer.Receive(25), large::Receipt(0, (int64_t)body.size(), large::DigestOf(before + body)));
    }
    peer.Close();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 1, 60000));

    std::string stored = ReadFile(path);
    ASSERT_GE(stored.size(), before.size());
    EXPECT_TRUE(stored.compare(0, before.size(), before) == 0) << "the stored beginning changed";
    EXPECT_EQ(RecordsAndBody(stored.substr(before.size()), body, records), "");
    EXPECT_EQ(receiver.Out(), Accepted(port, "shared.log") + Console(large::texts::Announced((int64_t)body.size())) +
                                  Console(SUCCESS) + ConsoleFormat(END, port));
    EXPECT_EQ(receiver.Err(), "");
    if (!checked) return;
    // A later check digests the file as it now stands, the other program's
    // records in it: no longer the beginning of the sender's file, which the
    // next checked resume of that name is told.
    Peer later;
    ASSERT_TRUE(later.Connected());
    ASSERT_TRUE(later.Send(RequestOf(c.form, "shared.log")));
    ASSERT_EQ(later.Receive(13), AnswerOf(c.form, stored.size()));
    std::string digest = later.Receive(16);
    EXPECT_EQ(digest, large::DigestOf(stored));
    EXPECT_NE(digest, large::DigestOf(before + body));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverBesideAppender, testing::ValuesIn(APPEND_CASES),
                         [](const testing::TestParamInfo<AppendCase>& p) { return p.param.label; });

// --- The senders -------------------------------------------------------------

using senders::SenderProgram;

class SenderBody : public testing::TestWithParam<SenderProgram> {};

// What a sender has reported as sent is what the receiver gets, even when
// the source is rewritten in place before the receiver reads a byte of it.
TEST_P(SenderBody, SourceRewrittenAfterTheCompletionLineChangesNothingSent)
{
    const SenderProgram& program = GetParam();
    TempDir dir;
    std::string original;
    for (int i = 0; i < 65536; ++i) original += "ORIGINAL";
    WriteFile(dir.File("db.img"), original);
    Listener listener;
    ASSERT_TRUE(listener.Listening());
    auto sender = senders::StartSender(program, dir.Path(), senders::Answers("db.img"));
    Peer peer = listener.Accept(senders::WAIT_MS);
    ASSERT_TRUE(peer.Connected());
    // Room for the whole body in the connection while nothing is read.
    int room = 8 * 1024 * 1024;
    ASSERT_EQ(setsockopt(peer.Fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    ASSERT_EQ(peer.Receive(program.Head(), senders::WAIT_MS).size(), program.Head());
    ASSERT_TRUE(peer.Send(WireCount(0)));
    // The sender's end of the stream has come: every body byte has left it.
    ASSERT_TRUE(peer.SeesEndUnread(senders::WAIT_MS)) << sender->Stderr();
    // Rewritten in place, as a database or a disk image is.
    int fd = open(dir.File("db.img").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string edited;
    for (int i = 0; i < 65536; ++i) edited += "EDITED!!";
    ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0), (ssize_t)edited.size());
    close(fd);
    std::string rest = peer.Receive(senders::ALL, senders::WAIT_MS);
    size_t announcement = program.sizeFirst ? 0 : 4;
    ASSERT_EQ(rest.size(), announcement + original.size());
    EXPECT_TRUE(rest.substr(announcement) == original) << "bytes of the rewrite reached the receiver";
    peer.Close();
    ASSERT_EQ(sender->Wait(senders::WAIT_MS), 0) << sender->Stderr();
    const char* done = program.sizeFirst ? TIMED_DONE : RESUME_DONE;
    EXPECT_NE(WithoutCR(sender->Stdout()).find(ConsoleFormat(done, (int)original.size())), std::string::npos);
}

// A read that fails in the middle of the source: the sender says so with
// the system's reason, and what reached the receiver is a beginning of the
// file that a later run of the resuming sender completes.
TEST_P(SenderBody, ReadFailingMidBodyLeavesABeginningThatTuglineCompletes)
{
    const SenderProgram& program = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir dir;
    const std::string source = RandomBytes(1024 * 1024 + 7, 5);
    WriteFile(dir.File("disk.img"), source);
    // Two of the senders' pieces come, the third read fails.
    Process failing(WithFaults(LinuxProgram(program.name), {"MOORAGE_FAULT_FREAD_AFTER=300000"}), dir.Path());
    failing.Write(senders::Answers("disk.img"));
    failing.CloseInput();
    // Broken off: another run goes on from where it stopped.
    ASSERT_EQ(failing.Wait(senders::WAIT_MS), 2);
    EXPECT_EQ(WithoutCR(failing.Stderr()), PerrorLine(FILE_IO_ERROR_START, EIO));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    std::string beginning = ReadFile(receiver.Dir().File("disk.img"));
    EXPECT_GT(beginning.size(), 0u);
    EXPECT_LT(beginning.size(), source.size());
    EXPECT_TRUE(source.compare(0, beginning.size(), beginning) == 0) << "not a beginning of the source";
    EXPECT_NE(receiver.Out().find(Console(FAILURE)), std::string::npos) << receiver.Out();

    Process completing({LinuxProgram("tugline")}, dir.Path());
    completing.Write(senders::Answers("disk.img"));
    completing.CloseInput();
    ASSERT_EQ(completing.Wait(senders::WAIT_MS), 0);
    EXPECT_EQ(completing.Stderr(), "");
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 2));
    EXPECT_TRUE(ReadFile(receiver.Dir().File("disk.img")) == source) << "the completed file differs";
    EXPECT_NE(receiver.Out().find(Console(SUCCESS)), std::string::npos) << receiver.Out();
}

// tugline sends nothing from a place other than the held size: a seek that
// fails is a file error, and a held size beyond the file's end is not sought
// at all. The fault makes every seek fail, so a seek where none belongs shows
// too.
TEST(ResumeStart, NoBodyByteGoesOutFromAnotherPlace)
{
    struct Case {
        const char* label;
        int size;
        int held;
        std::string err; // exact, or the perror prefix when perror is set
        bool perror;
    };
    const Case cases[] = {
        {"seek to the held size fails", 10000, 100, FILE_IO_ERROR_START, true},
        {"more held than the file has", 50, 60, ConsoleFormat(HELD_LONGER, 60LL), false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(dir.File("f"), RandomBytes((size_t)c.size, 9));
        senders::RawRun run =
            senders::RunRaw(WithFaults(LinuxProgram("tugline"), {"MOORAGE_FAULT_FSEEK=" + std::to_string(EINVAL)}),
                            senders::TUGLINE, dir.Path(), senders::Answers("f"), WireCount(c.held));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.head, NameBlock("f"));
        EXPECT_EQ(run.after, WireCount(c.size - c.held)) << "a body byte after the announcement";
        // Nothing can be sent from this file: a refusal.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, senders::Prompts());
        if (c.perror) {
            EXPECT_TRUE(IsPerrorLine(run.err, Console(c.err))) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, SenderBody, testing::Values(senders::TUGLINE, senders::REGATTA),
                         [](const testing::TestParamInfo<SenderProgram>& p) { return p.param.name; });

} // namespace

// --- Two receivers that serve one folder ---------------------------------------

// Two receivers in network namespaces of their own serve one folder, and the
// same file goes to each. The second one's lookup comes while the first is in
// the middle of the body (stopped there): it shows its accept and name lines
// and waits for that body's end, then learns the size that the body left. So
// the stored file is the source once, and both senders end with 0.
TEST(TwoReceivers, OneFolderKeepsOneCopyOfTheFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "a second network namespace needs root";
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    TempDir folder;
    TempDir senderDir;
    const std::string content = RandomBytes(8 << 20, 71);
    WriteFile(senderDir.File("same.bin"), content);
    const std::string stored = folder.File("same.bin");

    Process first({LinuxProgram("moorage")}, folder.Path());
    ASSERT_TRUE(WaitForListen(9000, senders::WAIT_MS));
    Process second({"unshare", "--net", "sh", "-c", "ip link set lo up && exec " + LinuxProgram("moorage")},
                   folder.Path());
    std::string inSecond = std::to_string(second.Pid());

    Process firstSender({LinuxProgram("tugline")}, senderDir.Path());
    firstSender.Write("127.0.0.1 9000 same.bin\n");
    ASSERT_TRUE(WaitForFileSize(stored, 1 << 20, senders::WAIT_MS, 0));
    ASSERT_TRUE(first.Stop());

    // The second sender goes into the second receiver's namespace once that
    // receiver listens there.
    ASSERT_TRUE(WaitForListenInOwnNetwork(second.Pid(), 9000, senders::WAIT_MS)) << second.Stderr();
    Process secondSender({"nsenter", "--target", inSecond, "--net", LinuxProgram("tugline")}, senderDir.Path());
    secondSender.Write("127.0.0.1 9000 same.bin\n");
    ASSERT_TRUE(second.WaitForStdout(Console(Format(NAME, "same.bin")), senders::WAIT_MS))
        << second.Stdout() << second.Stderr() << secondSender.Stderr();
    first.Continue();

    EXPECT_EQ(firstSender.Wait(senders::WAIT_MS), 0) << firstSender.Stderr();
    EXPECT_EQ(secondSender.Wait(senders::WAIT_MS), 0) << secondSender.Stderr();
    EXPECT_TRUE(ReadFile(stored) == content) << "stored " << FileSize(stored) << " of " << content.size() << " bytes";
    EXPECT_NE(WithoutCR(second.Stdout()).find(Console(ZERO)), std::string::npos) << second.Stdout();
    second.Signal(SIGKILL);
    second.Wait(senders::WAIT_MS);
}
