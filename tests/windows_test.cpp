// The Windows build under wine, with Linux programs and raw peers on the
// other side. Wine's sockets live in the wineserver's network namespace. The
// fixture (tests/wine/session.sh) gives these tests a network namespace of
// the session's own with a wineserver in it for a wine prefix, and an Xvfb
// display for the message boxes; each test enters that namespace, so they
// run one at a time, on its 127.0.0.1:9000.
#include "expected_texts.h"
#include "harness.h"
#include "sender_ends_test.h"
#include "small_disk.h"
#include "tugline_both_builds_test.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

using namespace harness;

namespace {

using namespace expected;

// Closes the message box with a key press, as a user would; presses again
// (a bounded number of times) while the program has not ended.
int CloseBoxAndWait(Process& program, const std::string& window)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        TypeInto(window, "");
        for (int poll = 0; poll < 20 && program.Running(); ++poll) Pause(50);
        if (!program.Running()) return program.Wait(1000);
    }
    return program.Wait(0);
}

// Waits until the receiver's output holds the text in its build's code page,
// count times.
bool WaitForText(RunningReceiver& receiver, const Build& build, const std::string& utf8, int count = 1)
{
    return receiver.Proc().WaitForStdout(ConsoleOf(build, utf8), WINE_TRANSFER_MS, count);
}

// Waits until the receiver's end of the connection from peerPort has no
// unread byte left (its receive queue in /proc/net/tcp is empty).
bool ReceiverTookEverything(int peerPort, int timeoutMs)
{
    char connection[64];
    snprintf(connection, sizeof connection, "0100007F:2328 0100007F:%04X 01 ", peerPort);
    Clock::time_point start = Clock::now();
    while (MsSince(start) < timeoutMs) {
        std::string table = ReadFile("/proc/net/tcp");
        size_t at = table.find(connection);
        // tx_queue:rx_queue follows the state.
        if (at != std::string::npos && table.compare(at + strlen(connection) + 9, 8, "00000000") == 0) return true;
        Pause(5);
    }
    return false;
}

class WindowsBuild : public testing::Test {
protected:
    void SetUp() override { JoinWineSession(); }
};

// What a traced program wrote, descriptor by descriptor, one string per
// write, from a trace of strace -xx (which shows every byte as \xNN).
std::map<int, std::vector<std::string>> WritesByDescriptor(const std::string& trace)
{
    std::map<int, std::vector<std::string>> writes;
    size_t at = 0;
    while ((at = trace.find("write(", at)) != std::string::npos) {
        at += 6;
        int fd = atoi(trace.c_str() + at);
        size_t quote = trace.find(", \"", at);
        if (quote == std::string::npos) break;
        std::string data;
        for (at = quote + 3; trace.compare(at, 2, "\\x") == 0; at += 4) {
            data += (char)strtol(trace.substr(at + 2, 2).c_str(), nullptr, 16);
        }
        writes[fd].push_back(data);
    }
    return writes;
}

// The writes that made up one stream of a traced program: those of the
// descriptor whose writes add up to text (wine's descriptors are its own).
std::vector<std::string> WritesOf(const std::string& trace, const std::string& text)
{
    for (const auto& [fd, data] : WritesByDescriptor(trace)) {
        std::string joined;
        for (const std::string& d : data) joined += d;
        if (joined == text) return data;
    }
    return {};
}

// Whether strace is there, for the tests that watch writes; in CI it must be.
bool StraceInstalled()
{
    bool installed = RunToEnd({"strace", "-V"}, "/", "", 10000).exitCode == 0;
    if (!installed && getenv("CI") != nullptr) ADD_FAILURE() << "strace is not installed";
    return installed;
}

// strace, attached to a running program, writing the program's writes to
// traceFile; empty (after a failure) when it did not attach.
std::unique_ptr<Process> TraceWrites(pid_t pid, const std::string& traceFile)
{
    auto tracer = std::make_unique<Process>(std::vector<std::string>{"strace", "-f", "-xx", "-s", "65536", "-e",
                                                                     "trace=write", "-o", traceFile, "-p",
                                                                     std::to_string(pid)},
                                            "/");
    for (int poll = 0; poll < 200; ++poll) {
        if (tracer->Stderr().find("attached") != std::string::npos) return tracer;
        Pause(50);
    }
    ADD_FAILURE() << "strace did not attach: " << tracer->Stderr();
    return nullptr;
}

} // namespace

// tugline's tables of exact bytes and answers at the prompts
// (tugline_both_builds_test.cpp), on this build: the same bytes, exit codes
// and words as on Linux.
INSTANTIATE_TEST_SUITE_P(, TuglineOnBothBuilds, testing::Values(WINDOWS_BUILD), BuildName);
// How tugline ends when the receiver gives up on the body
// (sender_ends_test.cpp); the senders' other endings run on Linux only.
INSTANTIATE_TEST_SUITE_P(, SenderEndsOnBothBuilds, testing::Values(WINDOWS_BUILD), BuildName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SenderEndings);

// The receiver's whole console, byte for byte: CP949 texts with CR LF line
// breaks, each message in the file as soon as it is printed.
TEST_F(WindowsBuild, ReceiverStoresRawPeerBodiesAndWritesCp949AtOnce)
{
    RunningReceiver receiver(Wine("moorage"), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    std::string first = RandomBytes(10000, 11);
    std::string rest = RandomBytes(5000, 12);
    std::string odd = RandomBytes(4097, 13);
    std::string expected;

    Peer a;
    ASSERT_TRUE(a.Connected());
    int portA = a.LocalPort();
    EXPECT_EQ(Transfer(a, "photo.jpg", 10000, first, WINE_TRANSFER_MS), WireCount(0));
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, 1));
    expected +=
        Format(ACCEPT, portA) + Format(NAME, "photo.jpg") + Format(ANNOUNCED, 10000) + SUCCESS + Format(END, portA);

    // A drive letter and backslashes: stored under the final component.
    Peer b;
    ASSERT_TRUE(b.Connected());
    int portB = b.LocalPort();
    EXPECT_EQ(Transfer(b, "c:\\up\\photo.jpg", 5000, rest, WINE_TRANSFER_MS), WireCount(10000));
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, 2));
    expected += Format(ACCEPT, portB) + Format(NAME, "c:\\up\\photo.jpg") + Format(ANNOUNCED, 5000) + SUCCESS +
                Format(END, portB);

    // The zero announcement has no line break: it must still be in the file
    // at once, while the receiver runs on.
    Peer c;
    ASSERT_TRUE(c.Connected());
    int portC = c.LocalPort();
    c.Send(NameBlock("photo.jpg"));
    EXPECT_EQ(c.Receive(4, WINE_TRANSFER_MS), WireCount(15000));
    c.Send(WireCount(0));
    EXPECT_TRUE(c.SeesClose(WINE_TRANSFER_MS));
    EXPECT_TRUE(WaitForText(receiver, WINDOWS_BUILD, ZERO));
    expected += Format(ACCEPT, portC) + Format(NAME, "photo.jpg") + ZERO;

    Peer d;
    ASSERT_TRUE(d.Connected());
    int portD = d.LocalPort();
    EXPECT_EQ(Transfer(d, "odd.bin", 4097, odd, WINE_TRANSFER_MS), WireCount(0));
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, 3));
    expected +=
        Format(ACCEPT, portD) + Format(NAME, "odd.bin") + Format(ANNOUNCED, 4097) + SUCCESS + Format(END, portD);

    EXPECT_EQ(ReadFile(receiver.Dir().File("photo.jpg")), first + rest);
    EXPECT_EQ(ReadFile(receiver.Dir().File("odd.bin")), odd);
    EXPECT_EQ(receiver.Proc().Stdout(), WithCR(Cp949(expected)));
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_TRUE(receiver.Proc().Running());
}

// Each message reaches the console in one write, whole: a CP949 character
// split across two writes is garbage on a console. strace watches the
// receiver's writes; killed from outside, it has lost none of its lines.
TEST_F(WindowsBuild, ReceiverWritesEachMessageWholeAndLosesNoneWhenKilled)
{
    if (!StraceInstalled()) GTEST_SKIP() << "strace is not installed";
    RunningReceiver receiver(Wine("moorage"), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    TempDir traceDir;
    std::unique_ptr<Process> tracer = TraceWrites(receiver.Proc().Pid(), traceDir.File("trace"));
    if (tracer == nullptr) return;

    Peer a;
    ASSERT_TRUE(a.Connected());
    int portA = a.LocalPort();
    EXPECT_EQ(Transfer(a, "photo.jpg", 3, "abc", WINE_TRANSFER_MS), WireCount(0));
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX));
    Peer z;
    ASSERT_TRUE(z.Connected());
    int portZ = z.LocalPort();
    z.Send(NameBlock("photo.jpg"));
    EXPECT_EQ(z.Receive(4, WINE_TRANSFER_MS), WireCount(3));
    z.Send(WireCount(0));
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, ZERO));
    tracer->Signal(SIGINT);
    tracer->Wait(10000);

    std::vector<std::string> messages;
    for (const std::string& m : {Format(ACCEPT, portA), Format(NAME, "photo.jpg"), Format(ANNOUNCED, 3),
                                 std::string(SUCCESS), Format(END, portA), Format(ACCEPT, portZ),
                                 Format(NAME, "photo.jpg"), std::string(ZERO)}) {
        messages.push_back(WithCR(Cp949(m)));
    }
    std::string all;
    for (const std::string& m : messages) all += m;
    EXPECT_EQ(WritesOf(ReadFile(traceDir.File("trace")), all), messages);

    receiver.Proc().Signal(SIGKILL);
    EXPECT_EQ(receiver.Proc().Wait(10000), 128 + SIGKILL);
    EXPECT_EQ(receiver.Proc().Stdout(), all);
}

// The stored file's handle as wine's file trace shows it: the access the
// receiver asked for, the writes on it, and what would move its position.
struct StoredHandle {
    bool opened = false;
    unsigned long access = 0;
    int writes = 0;
    int writesAtAnOffset = 0;
    int moves = 0;
};

// The trace's lines, in order.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

StoredHandle TraceOfStoredHandle(const std::string& trace, const std::string& name)
{
    StoredHandle h;
    std::string shortForm;
    std::string longForm;
    for (const std::string& line : Lines(trace)) {
        if (!h.opened) {
            if (line.find("NtCreateFile ") != std::string::npos && line.find("\\" + name + "\"") != std::string::npos) {
                size_t access = line.find("access=");
                if (access != std::string::npos) h.access = strtoul(line.c_str() + access + 7, nullptr, 16);
                h.opened = access != std::string::npos;
            }
            continue;
        }
        size_t returning = line.find("CreateFileW returning ");
        if (shortForm.empty() && returning != std::string::npos) {
            unsigned long long handle = strtoull(line.c_str() + returning + 22, nullptr, 16);
            char text[32];
            snprintf(text, sizeof text, "(0x%llx,", handle);
            shortForm = text;
            snprintf(text, sizeof text, "%016llX", handle);
            longForm = text;
            continue;
        }
        if (shortForm.empty()) continue;
        if (line.find("NtWriteFile " + shortForm) != std::string::npos) {
            ++h.writes;
            // The eighth argument: the offset, none for "at the position".
            size_t field = line.find('(');
            for (int comma = 0; comma < 7 && field != std::string::npos; ++comma) field = line.find(',', field + 1);
            if (field == std::string::npos || line.compare(field + 1, 5, "(nil)") != 0) ++h.writesAtAnOffset;
        }
        if (line.find("NtSetInformationFile " + shortForm) != std::string::npos ||
            (line.find("SetFilePointer") != std::string::npos && line.find(longForm) != std::string::npos)) {
            ++h.moves;
        }
    }
    return h;
}

// The stored file is opened for appending only, and nothing moves its
// position: each write goes where the system finds the end at that moment,
// so another program's appends in between are never written over. (Wine
// itself finds that end before each write, a step apart, so another
// program's appends can still be lost under wine: what is checked here is
// what the receiver asks of the system.)
TEST_F(WindowsBuild, StoredFileIsOpenedForAppendingOnlyAndNeverSought)
{
    RunningReceiver receiver(Wine("moorage", {"WINEDEBUG=trace+file"}), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    WriteFile(receiver.Dir().File("append.bin"), "HEAD");
    const std::string body = RandomBytes(1024 * 1024 + 5, 23);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    EXPECT_EQ(Transfer(peer, "append.bin", (int32_t)body.size(), body, WINE_TRANSFER_MS), WireCount(4));
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, 1));
    EXPECT_TRUE(ReadFile(receiver.Dir().File("append.bin")) == "HEAD" + body);
    EXPECT_NE(receiver.Out().find(Cp949(SUCCESS)), std::string::npos);

    StoredHandle h = TraceOfStoredHandle(receiver.Proc().Stderr(), "append.bin");
    ASSERT_TRUE(h.opened) << "no open of the stored file in the trace";
    const unsigned long FILE_WRITE_DATA_BIT = 0x2, FILE_APPEND_DATA_BIT = 0x4;
    const unsigned long GENERIC_WRITE_BIT = 0x40000000, GENERIC_ALL_BIT = 0x10000000;
    EXPECT_NE(h.access & FILE_APPEND_DATA_BIT, 0u) << std::hex << h.access;
    EXPECT_EQ(h.access & (FILE_WRITE_DATA_BIT | GENERIC_WRITE_BIT | GENERIC_ALL_BIT), 0u) << std::hex << h.access;
    EXPECT_GT(h.writes, 0);
    EXPECT_EQ(h.writesAtAnOffset, 0);
    EXPECT_EQ(h.moves, 0);
}

// A sender's reset in the middle of the body: the "recv()" line with the
// system's text, its one line break written as CR LF like every other, then
// the failure verdict and the end line; only whole chunks are kept.
TEST_F(WindowsBuild, ResetMidBodyShowsTheRecvLineThenTheVerdict)
{
    RunningReceiver receiver(Wine("moorage"), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    std::string body = RandomBytes(2 * 4096 + 100, 15);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("reset.bin"));
    EXPECT_EQ(peer.Receive(4, WINE_TRANSFER_MS), WireCount(0));
    peer.Send(WireCount(10000) + body);
    // Reset only once the receiver has taken every byte and waits for more,
    // so that the reset fails its recv rather than overtakes the data.
    EXPECT_TRUE(ReceiverTookEverything(peer.LocalPort(), WINE_TRANSFER_MS));
    peer.Reset();
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX));

    std::string raw = receiver.Proc().Stdout();
    EXPECT_EQ(raw.find("\r\r"), std::string::npos) << raw;
    std::string head = Format(ACCEPT, port) + Format(NAME, "reset.bin") + Format(ANNOUNCED, 10000) + "[recv()] ";
    std::string out = receiver.Out();
    ASSERT_EQ(out.rfind(Cp949(head), 0), 0u) << out;
    size_t lineEnd = out.find('\n', Cp949(head).size());
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_GT(lineEnd, Cp949(head).size()); // the system's text
    EXPECT_EQ(out.substr(lineEnd + 1), Cp949(std::string(FAILURE) + Format(END, port)));
    std::string stored = ReadFile(receiver.Dir().File("reset.bin"));
    EXPECT_EQ(stored.size() % 4096, 0u);
    EXPECT_EQ(stored, body.substr(0, stored.size()));
}

// The device names that moorage(1) lists, in the CP949 bytes a Windows
// sender sends: "X0 to X9" and "X¹ to X³" stand for every name between.
std::vector<std::string> DocumentedDeviceNames()
{
    std::string page = ReadFile(std::string(MOORAGE_SOURCE_DIR) + "/docs/man/moorage.1");
    for (char& c : page) {
        if (c == '\n') c = ' ';
    }
    const std::string start = "a device (", end = ", in any case";
    size_t from = page.find(start);
    size_t to = from == std::string::npos ? from : page.find(end, from);
    if (to == std::string::npos) return {};
    std::string list = page.substr(from + start.size(), to - from - start.size()) + ", ";
    const std::string superscripts[] = {"¹", "²", "³"};
    const std::string cp949[] = {"\xA9\xF6", "\xA9\xF7", "\xA9\xF8"};
    std::vector<std::string> names;
    for (size_t at = 0, comma; (comma = list.find(", ", at)) != std::string::npos; at = comma + 2) {
        std::string item = list.substr(at, comma - at);
        size_t range = item.find(" to ");
        if (range == std::string::npos) {
            names.push_back(item);
        } else if (item.find(superscripts[0]) != std::string::npos) {
            for (const std::string& digit : cp949) names.push_back(item.substr(0, 3) + digit);
        } else {
            for (char digit = item[range - 1]; digit <= item.back(); ++digit) names.push_back(item.substr(0, 3) + digit);
        }
    }
    return names;
}

// A final component that names a device names no file on Windows: held 0,
// the perror line, no body into the device, no verdict; every device that
// moorage(1) lists is one. Names that only look like a device are ordinary
// files.
TEST_F(WindowsBuild, DeviceNamesNameNoFile)
{
    struct Case {
        std::string name;
        bool device;
    };
    std::vector<Case> cases = {
        {"NUL", true},          {"CON", true},     {"COM1", true},           {"LPT1", true},
        {"nul.txt", true},      {"Con .", true},   {"aux", true},            {"c:\\tmp\\prn.log", true},
        {"up/lpt9.tar.gz", true}, {"CONOUT$", true}, {"CONSOLE.txt", false}, {"com10", false},
        {"nullify", false},
        // COM and LPT with a superscript one, two or three, in CP949.
        {"COM\xA9\xF6", true}, {"com\xA9\xF7.txt", true}, {"LPT\xA9\xF8", true}, {"lpt\xA9\xF6 .", true},
    };
    std::vector<std::string> documented = DocumentedDeviceNames();
    ASSERT_GE(documented.size(), 20u) << "the device list in moorage(1) was not read";
    for (const std::string& name : documented) cases.push_back({name, true});
    RunningReceiver receiver(Wine("moorage"), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    std::string body = "BODY-" + RandomBytes(95, 21);
    int devices = 0;
    int files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        peer.Send(NameBlock(c.name));
        EXPECT_EQ(peer.Receive(4, WINE_TRANSFER_MS), WireCount(0));
        peer.Send(WireCount(100) + body);
        if (c.device) {
            ++devices;
            EXPECT_TRUE(peer.SeesClose(WINE_TRANSFER_MS));
            // The next connection is served only after this one's perror line.
        } else {
            ++files;
            peer.Close();
            ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, files));
            std::string stored = c.name;
            EXPECT_EQ(ReadFile(receiver.Dir().File(stored)), body);
        }
    }
    // A last ordinary transfer shows that every connection before it is done.
    Peer last;
    ASSERT_TRUE(last.Connected());
    Transfer(last, "last", 4, "last", WINE_TRANSFER_MS);
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, files + 1));

    std::string out = receiver.Out();
    EXPECT_EQ(Occurrences(out, Cp949(SUCCESS)), files + 1);
    EXPECT_EQ(Occurrences(out, Cp949(FAILURE)), 0);
    EXPECT_EQ(Occurrences(out, Cp949(END_PREFIX)), files + 1);
    EXPECT_EQ(out.find("BODY-"), std::string::npos); // nothing went to CON
    std::string err = receiver.Err();
    EXPECT_EQ(Occurrences(err, Cp949(FILE_IO_ERROR_START)), devices);
    EXPECT_EQ(Occurrences(err, "\n"), devices);
    EXPECT_EQ(err.rfind(Cp949(FILE_IO_ERROR_START), 0), 0u);
    // Only the ordinary names were stored.
    Outcome listing = RunToEnd({"env", "LC_ALL=C", "ls", "-A", receiver.Dir().Path()}, "/", "", 5000);
    EXPECT_EQ(listing.out, "CONSOLE.txt\ncom10\nlast\nnullify\n");
}

// Whole transfers between the builds: the stored file is byte-identical and
// both consoles tell the outcome in their build's code page. The file is
// large (64 MiB and a bit), so that every buffer of the Windows programs,
// all of them inside the one object on main's stack, is filled and sent many
// times over within the 1 MiB of stack that Windows gives.
TEST_F(WindowsBuild, FilesCrossBetweenBuildsByteIdentical)
{
    struct Case {
        const Build& receiver;
        const char* sender;
        const Build& senderBuild;
    };
    const Case cases[] = {
        {WINDOWS_BUILD, "tugline", LINUX_BUILD},
        {WINDOWS_BUILD, "regatta", LINUX_BUILD},
        {LINUX_BUILD, "tugline", WINDOWS_BUILD},
        {LINUX_BUILD, "regatta", WINDOWS_BUILD},
    };
    const int size = 64 * 1024 * 1024 + 77;
    std::string data = RandomBytes((size_t)size, 31);
    TempDir senderDir;
    WriteFile(senderDir.File("data.bin"), data);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.receiver.windows ? "moorage.exe <- " : "moorage <- ") + c.sender +
                     (c.senderBuild.windows ? ".exe" : ""));
        RunningReceiver receiver(Command(c.receiver, "moorage"), WINE_START_MS);
        ASSERT_TRUE(receiver.Listening());
        Outcome sent = RunToEnd(Command(c.senderBuild, c.sender), senderDir.Path(), "127.0.0.1 9000 data.bin\n",
                                WINE_TRANSFER_MS);
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        ASSERT_TRUE(WaitForText(receiver, c.receiver, END_PREFIX));
        EXPECT_EQ(ReadFile(receiver.Dir().File("data.bin")), data);

        std::string got = receiver.Out();
        std::string tail =
            ConsoleOf(c.receiver, Format(NAME, "data.bin") + Format(ANNOUNCED, size) + SUCCESS + END_PREFIX);
        EXPECT_NE(got.find(tail), std::string::npos) << got;
        std::string done = std::string(c.sender) == "tugline" ? RESUME_DONE : TIMED_DONE;
        std::string out = WithoutCR(sent.out);
        EXPECT_NE(out.find(ConsoleOf(c.senderBuild, FILE_PROMPT)), std::string::npos);
        EXPECT_NE(out.find(ConsoleOf(c.senderBuild, Format(done.c_str(), size))), std::string::npos)
            << out;
        if (c.senderBuild.windows) {
            EXPECT_EQ(sent.out, WithCR(out));
        }
    }
}

// A transfer cut off part-way by killing its sender is completed by the other
// build's tugline, which sends only the tail. A relay between the first sender
// and the receiver cuts it at an exact point.
TEST_F(WindowsBuild, InterruptedTransferIsCompletedByTheOtherBuild)
{
    struct Case {
        const Build& receiver;
        const Build& first;  // the sender that is cut off
        const Build& second; // the sender that completes the file
    };
    const Case cases[] = {{WINDOWS_BUILD, LINUX_BUILD, WINDOWS_BUILD}, {LINUX_BUILD, WINDOWS_BUILD, LINUX_BUILD}};
    const int size = 1024 * 1024 + 333;
    const int cut = 5 * 4096 + 100;
    std::string data = RandomBytes((size_t)size, 41);
    TempDir senderDir;
    WriteFile(senderDir.File("big.bin"), data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.windows ? "tugline.exe, then tugline" : "tugline, then tugline.exe");
        RunningReceiver receiver(Command(c.receiver, "moorage"), WINE_START_MS);
        ASSERT_TRUE(receiver.Listening());
        {
            Listener relay(9001);
            ASSERT_TRUE(relay.Listening());
            Process first(Command(c.first, "tugline"), senderDir.Path());
            first.Write("127.0.0.1 9001 big.bin\n");
            Peer fromSender = relay.Accept(WINE_START_MS);
            ASSERT_TRUE(fromSender.Connected());
            Peer toReceiver;
            ASSERT_TRUE(toReceiver.Connected());
            toReceiver.Send(fromSender.Receive(256, WINE_TRANSFER_MS));
            std::string held = toReceiver.Receive(4, WINE_TRANSFER_MS);
            EXPECT_EQ(held, WireCount(0));
            fromSender.Send(held);
            std::string announced = fromSender.Receive(4, WINE_TRANSFER_MS);
            EXPECT_EQ(announced, WireCount(size));
            toReceiver.Send(announced);
            std::string part = fromSender.Receive((size_t)cut, WINE_TRANSFER_MS);
            ASSERT_EQ(part.size(), (size_t)cut);
            toReceiver.Send(part);
            first.Signal(SIGKILL);
            first.Wait(10000);
            toReceiver.Close();
        }
        ASSERT_TRUE(WaitForText(receiver, c.receiver, END_PREFIX));
        EXPECT_EQ(ReadFile(receiver.Dir().File("big.bin")), data.substr(0, (size_t)cut));

        Outcome second = RunToEnd(Command(c.second, "tugline"), senderDir.Path(),
                                  "127.0.0.1 9000 big.bin\n", WINE_TRANSFER_MS);
        EXPECT_EQ(second.exitCode, 0) << second.err;
        ASSERT_TRUE(WaitForText(receiver, c.receiver, END_PREFIX, 2));
        EXPECT_EQ(ReadFile(receiver.Dir().File("big.bin")), data);
        std::string got = receiver.Out();
        EXPECT_EQ(Occurrences(got, ConsoleOf(c.receiver, FAILURE)), 1);
        EXPECT_NE(got.find(ConsoleOf(c.receiver, Format(ANNOUNCED, size - cut) + SUCCESS)),
                  std::string::npos)
            << got;
        std::string done = ConsoleOf(c.second, Format(RESUME_DONE, size - cut));
        EXPECT_NE(WithoutCR(second.out).find(done), std::string::npos) << second.out;
    }
}

// On Windows the option that lets a restarted receiver rebind at once would
// let a second receiver share the port, and wine cannot show that (its
// sockets keep Linux's rule): wine's own trace of the receiver's socket calls
// shows that no option is set before bind and listen.
TEST_F(WindowsBuild, ReceiverSetsNoSocketOption)
{
    RunningReceiver receiver(Wine("moorage", {"WINEDEBUG=trace+winsock"}), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    std::string trace = receiver.Err();
    EXPECT_NE(trace.find("trace:winsock:bind socket"), std::string::npos) << trace;
    EXPECT_NE(trace.find("trace:winsock:listen socket"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("setsockopt"), std::string::npos) << trace;
}

// On Windows a device or a directory is no file to send: the sender refuses
// it before the name block goes out and ends with 1.
TEST_F(WindowsBuild, SenderRefusesDeviceAndDirectoryNames)
{
    struct Case {
        const char* sender;
        const char* name;
        // CON does not open without a console (input from a pipe, as here).
        bool mayNotOpen;
    };
    const Case cases[] = {{"tugline", "NUL", false}, {"regatta", "nul.txt", false}, {"tugline", "CON", true},
                          {"regatta", ".", false},   {"tugline", ".", false},         {"regatta", "adir", false}};
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " " + c.name);
        Listener receiver;
        ASSERT_TRUE(receiver.Listening());
        Process program(Wine(c.sender), dir.Path());
        program.Write(std::string("127.0.0.1 9000 ") + c.name + "\n");
        Peer connection = receiver.Accept(WINE_START_MS);
        ASSERT_TRUE(connection.Connected());
        EXPECT_EQ(program.Wait(WINE_TRANSFER_MS), 1);
        EXPECT_EQ(connection.Receive(1, 5000), ""); // closed with nothing sent
        // A directory too: its open fails, and then what it is decides.
        std::string err = WithoutCR(program.Stderr());
        bool unopened = c.mayNotOpen && err.rfind(Cp949(READ_FAILURE_START + std::string(c.name) + ": "), 0) == 0;
        if (!unopened) {
            EXPECT_EQ(err, Cp949(Format(SIZE_UNKNOWN, c.name)));
        }
    }
}

// A second receiver cannot bind the port (no option lets two share it on
// Windows): the real box titled "bind()" shows, the program waits for it,
// and ends with -1 once a key closes the box, having printed nothing.
TEST_F(WindowsBuild, SecondReceiverShowsBindBoxUntilClosed)
{
    RunningReceiver receiver(Wine("moorage"), WINE_START_MS);
    ASSERT_TRUE(receiver.Listening());
    TempDir dir;
    Process second(Wine("moorage"), dir.Path());
    std::string window = WaitForWindow(TitlePattern("bind()"), WINE_START_MS);
    ASSERT_FALSE(window.empty()) << "no box titled bind(); stderr: " << second.Stderr();
    EXPECT_TRUE(second.Running());
    EXPECT_EQ(CloseBoxAndWait(second, window), 255);
    EXPECT_EQ(second.Stdout(), "");
    EXPECT_EQ(WindowsNamed(TitlePattern("bind()")), "");
    // The first receiver still serves.
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    Transfer(peer, "after", 5, "after", WINE_TRANSFER_MS);
    ASSERT_TRUE(WaitForText(receiver, WINDOWS_BUILD, END_PREFIX, 1));
    EXPECT_EQ(ReadFile(receiver.Dir().File("after")), "after");
}

// The system's text for an error code, as FormatMessage gives it to a
// program in the session (English, with its CR LF); where wine has none, the
// programs' own text for it, in their CP949.
std::string SystemTextOf(int code)
{
    Outcome shown = RunToEnd(WineAt(WindowsProgram("window_text"), {}, {"message", std::to_string(code)}), "/", "",
                             WINE_START_MS);
    return shown.exitCode == 0 ? shown.out : Cp949(WithCR(Format(UNKNOWN_ERROR, code)));
}

// Presses the box's OK as a user would and waits for the program on the
// terminal to end; its exit code, or -1 while it still runs (then what the
// box, the window and the processes were goes to standard error).
int CloseBoxOnTerminal(TmuxTerminals& terminals, const std::string& name, const std::string& call)
{
    std::string window = WaitForWindow(TitlePattern(call), WINE_START_MS);
    if (window.empty()) return -1;
    // On two loaded cores the box can take many seconds to take a key.
    int attempt = 0;
    for (; attempt < 30 && terminals.Running(name); ++attempt) {
        TypeInto(window, "");
        if (terminals.WaitForExit(name, 1000) != -1) break;
    }
    int code = terminals.WaitForExit(name, WINE_START_MS);
    if (code == -1) {
        fprintf(stderr, "%s still runs after %d presses; the box is %s; %s", name.c_str(), attempt,
                WindowsNamed(TitlePattern(call)).empty() ? "gone" : "still there", terminals.Describe(name).c_str());
    }
    return code;
}

// A sender whose answers are typed on its console, with no receiver to
// reach, shows the box titled "connect()" after its two prompts, never asks
// for the file, and ends with -1 only after a key closes the box.
TEST_F(WindowsBuild, InteractiveSenderWithoutReceiverShowsConnectBoxUntilClosed)
{
    for (const char* sender : {"tugline", "regatta"}) {
        SCOPED_TRACE(sender);
        TempDir dir;
        TmuxTerminals terminals;
        ASSERT_TRUE(terminals.Start(sender, Wine(sender), dir.Path()));
        terminals.Type(sender, "127.0.0.1 9000");
        ASSERT_FALSE(WaitForWindow(TitlePattern("connect()"), WINE_START_MS).empty()) << terminals.Screen(sender);
        EXPECT_EQ(terminals.WaitForExit(sender, 500), -1) << "ended without waiting for the box";
        EXPECT_EQ(CloseBoxOnTerminal(terminals, sender, "connect()"), 255);
        std::string screen = terminals.Screen(sender);
        EXPECT_EQ(screen.find(FILE_PROMPT), std::string::npos) << screen;
        EXPECT_EQ(screen.find("[connect()]"), std::string::npos) << "the clicked box's text again: " << screen;
    }
}

// A sender whose standard input is no console (a file, a pipe) is run by a
// script or an unattended task: nobody is there to click a box, and a retry
// loop would stand still at it. The box's title and text go to standard
// error as a socket error line, no window opens, and it ends with -1 at once.
TEST_F(WindowsBuild, ScriptedSenderWithoutReceiverWritesTheBoxToStandardError)
{
    struct Case {
        const char* label;
        const char* sender;
        bool fromFile; // else piped in
    };
    const Case cases[] = {
        {"tugline, answers from a file", "tugline", true},
        {"regatta, answers from a file", "regatta", true},
        {"tugline, answers piped in", "tugline", false},
    };
    const std::string line = "[connect()] " + SystemTextOf(10061);
    TempDir dir;
    WriteFile(dir.File("answers.txt"), "127.0.0.1 9000 f\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = Wine(c.sender);
        if (c.fromFile) argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" < answers.txt", "sh"});
        Process program(argv, dir.Path());
        if (!c.fromFile) program.Write("127.0.0.1 9000 f\n");
        program.CloseInput();
        EXPECT_EQ(program.Wait(WINE_TRANSFER_MS), 255) << "held by a box";
        EXPECT_EQ(program.Stdout(), Cp949(std::string(ADDRESS_PROMPT) + PORT_PROMPT));
        EXPECT_EQ(program.Stderr(), line);
        EXPECT_EQ(WindowsNamed(TitlePattern("connect()")), "");
    }
}

// A box that cannot be shown (wine without a display) must not swallow its
// text: the title and text go to standard error instead, for the receiver
// as for a sender whose answers are typed on its console.
TEST_F(WindowsBuild, BoxWithoutADisplayWritesItsTextToStandardError)
{
    const std::vector<std::string> noDisplay{"DISPLAY="};
    {
        SCOPED_TRACE("a second receiver");
        Listener holder(9000);
        ASSERT_TRUE(holder.Listening());
        TempDir dir;
        Process second(Wine("moorage", noDisplay), dir.Path());
        EXPECT_EQ(second.Wait(WINE_TRANSFER_MS), 255);
        EXPECT_EQ(second.Stdout(), "");
        EXPECT_EQ(second.Stderr(), "[bind()] " + SystemTextOf(10048));
    }
    {
        SCOPED_TRACE("a sender on its console");
        TempDir dir;
        TmuxTerminals terminals;
        ASSERT_TRUE(terminals.Start("tugline", Wine("tugline", noDisplay), dir.Path()));
        terminals.Type("tugline", "127.0.0.1 9000");
        std::string text = SystemTextOf(10061);
        std::string shown = "[connect()] " + text.substr(0, text.find('\r'));
        EXPECT_TRUE(terminals.WaitForScreen("tugline", shown, WINE_TRANSFER_MS)) << terminals.Screen("tugline");
        // Wine reports it alone on its console, as in a window of its own:
        // with no box clicked, it waits for Enter so that the line is read.
        EXPECT_TRUE(terminals.WaitForScreen("tugline", "Enter", WINE_START_MS)) << terminals.Screen("tugline");
        terminals.Type("tugline", "");
        EXPECT_EQ(terminals.WaitForExit("tugline", WINE_TRANSFER_MS), 255);
    }
}

// The Windows receiver whose disk fills near the end of the body, after it
// has often read the whole body: it resets, and the Linux senders end with 2
// without their completion line. (The Windows senders under wine read a reset
// that comes after their own end as an orderly end, so they have no row.)
TEST_F(WindowsBuild, LinuxSendersEndWith2WhenTheWindowsReceiversDiskFillsNearTheEnd)
{
    if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root";
    const int DISK = 1 << 20;
    for (const char* sender : {"tugline", "regatta"}) {
        for (int distance : {10, 4096, 50000}) {
            SCOPED_TRACE(std::string(sender) + ", full " + std::to_string(distance) + " bytes before the end");
            TempDir senderDir;
            TempDir receiverDir;
            SmallDisk disk(receiverDir.Path(), DISK, true);
            ASSERT_TRUE(disk.Mounted());
            const int size = DISK + distance;
            std::string content = RandomBytes((size_t)size, (uint32_t)distance);
            WriteFile(senderDir.File("f"), content);
            Process receiver(Wine("moorage"), receiverDir.Path());
            ASSERT_TRUE(WaitForListen(9000, WINE_START_MS));
            Outcome sent = RunToEnd({LinuxProgram(sender)}, senderDir.Path(), "127.0.0.1 9000 f\n", WINE_TRANSFER_MS);
            EXPECT_TRUE(receiver.WaitForStdout(Cp949(END_PREFIX), WINE_TRANSFER_MS)) << receiver.Stdout();
            receiver.Signal(SIGKILL);
            receiver.Wait(10000);

            EXPECT_EQ(sent.exitCode, 2) << sent.out << sent.err;
            const char* done = std::string(sender) == "tugline" ? RESUME_DONE : TIMED_DONE;
            EXPECT_EQ(sent.out.find(Console(Format(done, size))), std::string::npos) << sent.out;
            EXPECT_NE(WithoutCR(receiver.Stdout()).find(Cp949(FAILURE)), std::string::npos) << receiver.Stdout();
            std::string stored = ReadFile(receiverDir.File("f"));
            EXPECT_LT(stored.size(), content.size());
            EXPECT_TRUE(content.compare(0, stored.size(), stored) == 0) << "not a beginning of the file";
        }
    }
}

// moorage.exe and a Linux moorage (in a network namespace of its own) serve
// one folder, and the same file goes to each; the Linux one is asked while
// moorage.exe, stopped, is in the middle of the body. It shows its accept and
// name lines and waits for the end of that body (wine maps the Windows
// receiver's lock to one that the Linux receiver's lock meets), then tells its
// sender the size that body left: the file is stored once.
TEST_F(WindowsBuild, WindowsAndLinuxReceiversOnOneFolderKeepOneCopy)
{
    if (geteuid() != 0) GTEST_SKIP() << "a second network namespace needs root";
    TempDir folder;
    TempDir senderDir;
    const std::string content = RandomBytes(8 << 20, 73);
    WriteFile(senderDir.File("same.bin"), content);
    const std::string stored = folder.File("same.bin");
    Process first(Wine("moorage"), folder.Path());
    ASSERT_TRUE(WaitForListen(9000, WINE_START_MS));
    Process second({"unshare", "--net", "sh", "-c", "ip link set lo up && exec " + LinuxProgram("moorage")},
                   folder.Path());
    Process firstSender({LinuxProgram("tugline")}, senderDir.Path());
    firstSender.Write("127.0.0.1 9000 same.bin\n");
    ASSERT_TRUE(WaitForFileSize(stored, 1 << 20, WINE_TRANSFER_MS, 0));
    ASSERT_TRUE(first.Stop());
    ASSERT_TRUE(WaitForListenInOwnNetwork(second.Pid(), 9000, WINE_TRANSFER_MS)) << second.Stderr();
    Process secondSender({"nsenter", "--target", std::to_string(second.Pid()), "--net", LinuxProgram("tugline")},
                         senderDir.Path());
    secondSender.Write("127.0.0.1 9000 same.bin\n");
    ASSERT_TRUE(second.WaitForStdout(ConsoleOf(LINUX_BUILD, Format(NAME, "same.bin")), WINE_TRANSFER_MS)) << second.Stdout();
    first.Continue();

    EXPECT_EQ(firstSender.Wait(WINE_TRANSFER_MS), 0) << firstSender.Stderr();
    EXPECT_EQ(secondSender.Wait(WINE_TRANSFER_MS), 0) << secondSender.Stderr();
    EXPECT_TRUE(first.WaitForStdout(Cp949(END_PREFIX), WINE_TRANSFER_MS)) << first.Stdout();
    EXPECT_TRUE(ReadFile(stored) == content) << "stored " << FileSize(stored) << " of " << content.size() << " bytes";
    EXPECT_NE(second.Stdout().find(ConsoleOf(LINUX_BUILD, ZERO)), std::string::npos) << second.Stdout();
    second.Signal(SIGKILL);
    second.Wait(10000);
    first.Signal(SIGKILL);
    first.Wait(10000);
}
