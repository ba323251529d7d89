// Where the receiver's messages go: never onto a connection, all of them into
// an output file, in the build's own bytes whatever the locale.
#include "expected_texts.h"
#include "harness.h"
#include "receiver_support.h"

#include <gtest/gtest.h>
#include "sender_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace harness;
using namespace expected;
using namespace receivers;
using namespace senders;

// --- Output ------------------------------------------------------------------

// Started with standard streams closed, the receiver must not get a socket on
// their descriptors: its messages would go onto a connection. Only the held
// size may come from it.
TEST(ReceiverOutput, ClosedStandardStreamsNeverCarryTextOntoAConnection)
{
    struct Case {
        const char* label;
        const char* redirect;
        const char* name;
        bool directory; // the name is a directory: the body step's error line
    };
    const Case cases[] = {
        {"input and output closed: the accept line", "<&- >&-", "photo", false},
        {"output and error closed: the error line", ">&- 2>&-", "sub", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunningReceiver receiver(Redirected({LinuxProgram("moorage")}, c.redirect));
        ASSERT_TRUE(receiver.Listening());
        if (c.directory) {
            ASSERT_EQ(mkdir(receiver.Dir().File(c.name).c_str(), 0755), 0);
        }
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        peer.Send(NameBlock(c.name));
        EXPECT_EQ(peer.Receive(4), WireCount(0));
        peer.Send(WireCount(3) + "abc");
        peer.ShutdownWrite();
        EXPECT_EQ(peer.Receive(4096), "") << "the receiver sent more than the held size";
        if (!c.directory) {
            EXPECT_EQ(ReadFile(receiver.Dir().File(c.name)), "abc");
        }
        EXPECT_TRUE(receiver.Proc().Running());
    }
}

TEST(ReceiverOutput, EveryMessageIsInTheOutputFileWhenTheReceiverIsKilled)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    Peer done;
    ASSERT_TRUE(done.Connected());
    int donePort = done.LocalPort();
    Transfer(done, "photo", 4, "abcd");
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    Peer zero;
    ASSERT_TRUE(zero.Connected());
    int zeroPort = zero.LocalPort();
    zero.Send(NameBlock("photo"));
    EXPECT_EQ(zero.Receive(4), WireCount(4));
    zero.Send(WireCount(0));
    // The message has no line break: it must not wait in a buffer.
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    EXPECT_TRUE(receiver.Proc().Running());
    receiver.Proc().Signal(SIGKILL);
    EXPECT_EQ(receiver.Proc().Wait(10000), 128 + SIGKILL);
    EXPECT_EQ(receiver.Out(), Accepted(donePort, "photo") + Served(donePort, 4, SUCCESS) +
                                  Accepted(zeroPort, "photo") + Console(ZERO));
}

// --- The same bytes in every locale ------------------------------------------

// The console bytes come from the build alone (CP949 by default, UTF-8 in the
// UTF-8 build), whatever locale the programs run in: the receiver's lines and
// perror line, tugline's prompts, dots, completion and perror line.
TEST(ConsoleBytes, AreTheBuildsOwnInEveryLocale)
{
    const std::vector<std::vector<std::string>> locales = {
        {}, {"LANG=C.UTF-8"}, {"LC_ALL=C"}, {"LANG=ko_KR.UTF-8", "LC_ALL=ko_KR.UTF-8"}};
    for (const std::vector<std::string>& settings : locales) {
        std::string label = "no locale variable";
        for (const std::string& s : settings) label = s == settings[0] ? s : label + " " + s;
        SCOPED_TRACE(label);
        auto inLocale = [&settings](const char* program) {
            std::vector<std::string> argv{"env", "-u", "LANG", "-u", "LANGUAGE", "-u", "LC_ALL",
                                          "-u",  "LC_CTYPE", "-u", "LC_MESSAGES"};
            argv.insert(argv.end(), settings.begin(), settings.end());
            argv.push_back(LinuxProgram(program));
            return argv;
        };
        RunningReceiver receiver(inLocale("moorage"));
        ASSERT_TRUE(receiver.Listening());
        Peer whole;
        ASSERT_TRUE(whole.Connected());
        int wholePort = whole.LocalPort();
        EXPECT_EQ(Transfer(whole, "a.bin", 3, "abc"), WireCount(0));
        ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
        // "." names no file: the open for appending fails.
        Peer dot;
        ASSERT_TRUE(dot.Connected());
        int dotPort = dot.LocalPort();
        dot.Send(NameBlock("."));
        EXPECT_EQ(dot.Receive(4), WireCount(0));
        dot.Send(WireCount(5) + "abcde");
        EXPECT_TRUE(dot.SeesClose());
        EXPECT_EQ(receiver.Out(), ConsoleFormat(ACCEPT, wholePort) + ConsoleFormat(NAME, "a.bin") +
                                      ConsoleFormat(ANNOUNCED, 3) + Console(SUCCESS) + ConsoleFormat(END, wholePort) +
                                      ConsoleFormat(ACCEPT, dotPort) + ConsoleFormat(NAME, ".") +
                                      ConsoleFormat(ANNOUNCED, 5));
        EXPECT_EQ(receiver.Err(), PerrorLine(FILE_IO_ERROR_START, EINVAL));

        TempDir src;
        WriteFile(src.File("b.bin"), RandomBytes(5000, 8));
        Outcome sent = RunToEnd(inLocale("tugline"), src.Path(), Answers("b.bin"), WAIT_MS);
        EXPECT_EQ(sent.exitCode, 0);
        EXPECT_EQ(sent.out, Prompts() + Dots(2) + ConsoleFormat(RESUME_DONE, 5000));
        EXPECT_EQ(sent.err, "");
        Outcome missing = RunToEnd(inLocale("tugline"), src.Path(), Answers("missing.bin"), WAIT_MS);
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_EQ(missing.err, Console(READ_FAILURE_START) + "missing.bin: " + strerror(ENOENT) + "\n");
    }
}
