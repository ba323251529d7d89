// The body's way between the connection and the files, where the kernel's
// shortcuts meet what they do not cover: urgent bytes, other writers, file
// systems that refuse them, and sources that change after they were sent.
#include "expected_texts.h"
#include "harness.h"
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

namespace senders {
void PrintTo(const SenderProgram& p, std::ostream* os) { *os << p.name; }
} // namespace senders

namespace {

// The fault library and the variables that make it fail a call, as an env
// command line in front of the program.
std::vector<std::string> WithFaults(const std::string& program, const std::vector<std::string>& faults)
{
    const char* asan = getenv("ASAN_OPTIONS");
    // The sanitizers' run-time would refuse to run after a library loaded
    // before it.
    std::string options = std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0";
    std::vector<std::string> argv{"/usr/bin/env", "LD_PRELOAD=" MOORAGE_FAULT_PRELOAD, options};
    argv.insert(argv.end(), faults.begin(), faults.end());
    argv.push_back(program);
    return argv;
}

// The receiver's two ways of storing the body: through the kernel's pipe,
// and its plain loop, forced by a pipe that cannot be made.
struct BodyPath {
    const char* label;
    std::vector<std::string> faults;
};
void PrintTo(const BodyPath& p, std::ostream* os) { *os << p.label; }
const BodyPath SPLICE{"Splice", {}};
const BodyPath PLAIN{"Plain", {"MOORAGE_FAULT_PIPE2=" + std::to_string(ENFILE)}};

std::string Served(int port, int announced, const char* verdict)
{
    return ConsoleFormat(ANNOUNCED, announced) + Console(verdict) + ConsoleFormat(END, port);
}

std::string Accepted(int port, const std::string& name)
{
    return ConsoleFormat(ACCEPT, port) + Console(NAME_START) + name + "\n";
}

// Waits until the file at path holds at least size bytes.
bool WaitForSize(const std::string& path, int64_t size, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (FileSize(path) >= size) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ReceiverBodyPath : public testing::TestWithParam<BodyPath> {
protected:
    void StartReceiver(const std::vector<std::string>& faults = {})
    {
        std::vector<std::string> all = GetParam().faults;
        all.insert(all.end(), faults.begin(), faults.end());
        receiver = std::make_unique<RunningReceiver>(WithFaults(LinuxProgram("moorage"), all));
        ASSERT_TRUE(receiver->Listening());
    }
    // Opens a connection up to the body: name block, held size, announcement.
    void Open(Peer& peer, const std::string& name, int announced)
    {
        ASSERT_TRUE(peer.Connected());
        ASSERT_TRUE(peer.Send(NameBlock(name)));
        ASSERT_EQ(peer.Receive(4), WireCount(0));
        ASSERT_TRUE(peer.Send(WireCount(announced)));
    }
    std::unique_ptr<RunningReceiver> receiver;
};

// The urgent byte is no part of the stream, and the stream goes on behind it.
TEST_P(ReceiverBodyPath, UrgentByteNeitherEndsNorJoinsTheBody)
{
    StartReceiver();
    Peer peer;
    int port = peer.LocalPort();
    Open(peer, "urgent", 10000);
    ASSERT_TRUE(peer.Send(std::string(6000, 'A')));
    ASSERT_EQ(send(peer.Fd(), "U", 1, MSG_OOB), 1);
    ASSERT_TRUE(peer.Send(std::string(4000, 'B')));
    peer.Close();
    ASSERT_TRUE(receiver->WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver->Dir().File("urgent")), std::string(6000, 'A') + std::string(4000, 'B'));
    EXPECT_EQ(receiver->Out(), Accepted(port, "urgent") + Served(port, 10000, SUCCESS));
}

// Bytes that someone else appends to the stored file while a body comes in
// stay whole where they were written; the body goes on after them.
TEST_P(ReceiverBodyPath, AnotherWritersAppendedLineStays)
{
    StartReceiver();
    const std::string body = RandomBytes(256 * 1024, 16);
    const std::string line = "OTHER-WRITER-LINE\n";
    const std::string path = receiver->Dir().File("shared.log");
    Peer peer;
    int port = peer.LocalPort();
    Open(peer, "shared.log", (int)body.size());
    ASSERT_TRUE(peer.Send(body.substr(0, body.size() / 2)));
    ASSERT_TRUE(WaitForSize(path, 64 * 1024, 10000));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
    close(fd);
    ASSERT_TRUE(peer.Send(body.substr(body.size() / 2)));
    peer.Close();
    ASSERT_TRUE(receiver->WaitForText(END_PREFIX));
    std::string stored = ReadFile(path);
    ASSERT_EQ(stored.size(), body.size() + line.size());
    size_t at = stored.find(line);
    ASSERT_NE(at, std::string::npos) << "the other writer's line was overwritten";
    EXPECT_EQ(stored.substr(0, at) + stored.substr(at + line.size()), body);
    EXPECT_EQ(receiver->Out(), Accepted(port, "shared.log") + Served(port, (int)body.size(), SUCCESS));
}

// A file system that takes no bytes from a pipe: the body is stored whole
// all the same, none of it lost or written twice.
TEST_P(ReceiverBodyPath, FileThatRefusesThePipeGetsTheWholeBody)
{
    for (int refusal : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        StartReceiver({"MOORAGE_FAULT_SPLICE_TO_FILE=" + std::to_string(refusal)});
        // More than the pipe holds, in odd pieces, so that bytes wait in
        // the pipe when the file first refuses them.
        const std::string body = RandomBytes(3 * 1024 * 1024 + 123, (uint32_t)refusal);
        Peer peer;
        int port = peer.LocalPort();
        Open(peer, "refused.bin", (int)body.size());
        ASSERT_TRUE(peer.Send(body.substr(0, 1500)));
        ASSERT_TRUE(peer.Send(body.substr(1500)));
        peer.Close();
        ASSERT_TRUE(receiver->WaitForText(END_PREFIX));
        EXPECT_TRUE(ReadFile(receiver->Dir().File("refused.bin")) == body);
        EXPECT_EQ(receiver->Out(), Accepted(port, "refused.bin") + Served(port, (int)body.size(), SUCCESS));
        EXPECT_EQ(receiver->Err(), "");
        receiver.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReceiverBodyPath, testing::Values(SPLICE, PLAIN),
                         [](const testing::TestParamInfo<BodyPath>& p) { return p.param.label; });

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

// A source that the kernel cannot send from directly is sent all the same.
TEST_P(SenderBody, SourceThatRefusesSendfileIsSent)
{
    const SenderProgram& program = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir dir;
    const std::string source = RandomBytes(300 * 1024 + 7, 5);
    WriteFile(dir.File("proc.bin"), source);
    Process sender(WithFaults(LinuxProgram(program.name), {"MOORAGE_FAULT_SENDFILE=" + std::to_string(EINVAL)}),
                   dir.Path());
    sender.Write(senders::Answers("proc.bin"));
    sender.CloseInput();
    ASSERT_EQ(sender.Wait(senders::WAIT_MS), 0);
    EXPECT_EQ(sender.Stderr(), "");
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_TRUE(ReadFile(receiver.Dir().File("proc.bin")) == source);
    EXPECT_NE(receiver.Out().find(Console(SUCCESS)), std::string::npos) << receiver.Out();
}

INSTANTIATE_TEST_SUITE_P(Senders, SenderBody, testing::Values(senders::TUGLINE, senders::REGATTA),
                         [](const testing::TestParamInfo<SenderProgram>& p) { return p.param.name; });

} // namespace
