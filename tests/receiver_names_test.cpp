// The receiver and the names peers send: the stored name, the name line, names
// of no file, and what already stands under the stored name.
#include "expected_texts.h"
#include "harness.h"
#include "receiver_support.h"
#include "stored_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace harness;
using namespace expected;
using namespace receivers;

// --- Received names and the stored name --------------------------------------

class ReceiverNames : public testing::TestWithParam<StoredNameCase> {};

TEST_P(ReceiverNames, StoresUnderTheFinalComponentInTheWorkingDirectory)
{
    const StoredNameCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string bytes = RandomBytes(507, 17);
    // Held bytes show that the lookup uses the stored name too.
    WriteFile(receiver.Dir().File(c.stored), bytes.substr(0, 7));

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, c.received, 500, bytes.substr(7)), WireCount(7));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_TRUE(ReadFile(receiver.Dir().File(c.stored)) == bytes);
    EXPECT_EQ(Entries(receiver.Dir().Path()), std::vector<std::string>{c.stored});
    EXPECT_EQ(receiver.Out(), Accepted(port, c.received) + Served(port, 500, SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverNames, testing::ValuesIn(StoredNameCases(false)), ByLabel());

// --- The name line: what a peer's name may not do to the terminal -----------

// The name as sent and as the name line must show it, in a CP949 build and
// in a UTF-8 build (empty: as in a CP949 build).
struct ShownNameCase {
    const char* label;
    std::string name;
    std::string shown;
    std::string utf8Name;
    std::string utf8Shown;
};
void PrintTo(const ShownNameCase& c, std::ostream* os) { *os << c.label; }

std::string AllC0() // 0x01 to 0x1F, then the bytes just outside: blank, '~', DEL
{
    std::string bytes;
    for (char c = 1; c < 0x20; ++c) bytes += c;
    return bytes + " ~\x7f";
}

bool ConsoleIsUtf8() { return Console("가").size() == 3; }

class ReceiverShownName : public testing::TestWithParam<ShownNameCase> {};

TEST_P(ReceiverShownName, ControlsShowAsQuestionMarksAndTheFileKeepsItsName)
{
    const ShownNameCase& c = GetParam();
    bool utf8 = ConsoleIsUtf8() && !c.utf8Name.empty();
    const std::string& name = utf8 ? c.utf8Name : c.name;
    const std::string& shown = utf8 ? c.utf8Shown : c.shown;
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, name, 3, "abc"), WireCount(0));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(receiver.Out(), Accepted(port, shown) + Served(port, 3, SUCCESS));
    EXPECT_EQ(Entries(receiver.Dir().Path()), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(receiver.Dir().File(name)), "abc");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverShownName,
    testing::Values(
        ShownNameCase{"TitleByOscAndBel", "\x1b]0;owned\x07photo", "?]0;owned?photo", "", ""},
        ShownNameCase{"ScreenClear", "\x1b[2J\x1b[Hphoto", "?[2J?[Hphoto", "", ""},
        ShownNameCase{"DelCrBackspace", "ph\x7foto\rfake\b\b", "ph?oto?fake??", "", ""},
        ShownNameCase{"EveryC0", AllC0(), std::string(31, '?') + " ~?", "", ""},
        // C2 9B is a Hangul syllable in CP949, and CSI in UTF-8; C2 A0 is no
        // control in either. C2 80 is no CP949 pair: its 80 stands alone.
        ShownNameCase{"C1InUtf8", "\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0",
                      "\xc2?\xc2\x9b" "2J\xc2\x9f\xc2\xa0",
                      "\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0", "??2J?\xc2\xa0"},
        // Alone, 80 to 9F are C1 controls to an 8-bit terminal (9B is CSI);
        // in a CP949 pair (81 41, 9B 9B) they are halves of a character. C7
        // takes no trail below A1, so C7 9B is no pair. UTF-8 terminals take
        // none of these bytes for a control.
        ShownNameCase{"LoneC1InCp949", "\x9b" "2J\x80x\x9f!", "?2J?x?!", "\x9b" "2J\x80x\x9f!",
                      "\x9b" "2J\x80x\x9f!"},
        ShownNameCase{"C1InCp949Pairs", "\x81\x41\x9b\x9b\xc7\x9b", "\x81\x41\x9b\x9b\xc7?",
                      "\x81\x41\x9b\x9b\xc7\x9b", "\x81\x41\x9b\x9b\xc7\x9b"},
        // 한글사진.jpg
        ShownNameCase{"Korean", "\xc7\xd1\xb1\xdb\xbb\xe7\xc1\xf8.jpg",
                      "\xc7\xd1\xb1\xdb\xbb\xe7\xc1\xf8.jpg", "한글사진.jpg", "한글사진.jpg"}),
    ByLabel());

struct NoFileCase {
    const char* label;
    std::string name;
    const char* directory; // an existing directory in the working dir, or null
};
void PrintTo(const NoFileCase& c, std::ostream* os) { *os << c.label; }

class ReceiverNoFile : public testing::TestWithParam<NoFileCase> {};

TEST_P(ReceiverNoFile, NameOfNoFileGetsZeroThenTheFileError)
{
    const NoFileCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    if (c.directory != nullptr) {
        ASSERT_EQ(mkdir(receiver.Dir().File(c.directory).c_str(), 0755), 0);
    }
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock(c.name));
    EXPECT_EQ(peer.Receive(4), WireCount(0));
    peer.Send(WireCount(100) + RandomBytes(100, 19));
    // The error line comes before the close.
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_TRUE(IsPerrorLine(receiver.Err(), Console(FILE_IO_ERROR_START))) << receiver.Err();

    std::string next = NextTransfer(receiver);
    // No verdict and no end line for the refused connection.
    EXPECT_EQ(receiver.Out(),
              Accepted(port, c.name) + ConsoleFormat(ANNOUNCED, 100) + next);
    std::vector<std::string> expected = {"next"};
    if (c.directory != nullptr) {
        expected.push_back(c.directory);
        EXPECT_EQ(Entries(receiver.Dir().File(c.directory)), std::vector<std::string>{});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(receiver.Dir().Path()), expected);
}

namespace {

// The rule's names of no file, and names of a directory that stands there.
std::vector<NoFileCase> NoFileCases()
{
    std::vector<NoFileCase> cases;
    for (const StoredNameCase& c : StoredNameCases(true)) cases.push_back(NoFileCase{c.label, c.received, nullptr});
    cases.push_back(NoFileCase{"Directory", "sub", "sub"});
    cases.push_back(NoFileCase{"DirectoryAsFinalComponent", "x\\y/sub", "sub"});
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverNoFile, testing::ValuesIn(NoFileCases()), ByLabel());

TEST(Receiver, NameBlockWithoutNulTouchesNoFileAndKeepsServing)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(std::string(256, 'A') + WireCount(10) + "0123456789");
    ExpectClosedWithoutAnswer(peer);
    ASSERT_TRUE(receiver.WaitForText(NO_NUL));
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), ConsoleFormat(ACCEPT, port) + Console(NO_NUL) + next);
    EXPECT_EQ(Entries(receiver.Dir().Path()), std::vector<std::string>{"next"});
}

// --- What already stands under the stored name ---------------------------------

enum class Entry {
    None,
    Regular,
    WriteOnly,
    ReadOnly,
    Directory,
    Fifo,
    Socket,
    LinkToRegular, // to a file outside the folder
    LinkInside,    // to another file in the folder
    DanglingLink,  // to a name outside where nothing stands
    LinkToDevice,
    LinkLoop
};

struct EntryCase {
    const char* label;
    Entry entry;
    int32_t held; // the held size told; -1: the connection is refused before it
    int reason;   // the error code of the file error line; 0: the body is stored
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

// Makes the entry under path; its file holds "ABCDE" where it has one.
void MakeEntry(Entry entry, const std::string& path, const std::string& target)
{
    switch (entry) {
    case Entry::None:
        break;
    case Entry::Regular:
        WriteFile(path, "ABCDE");
        break;
    case Entry::WriteOnly:
    case Entry::ReadOnly:
        WriteFile(path, "ABCDE");
        ASSERT_EQ(chmod(path.c_str(), entry == Entry::WriteOnly ? 0200 : 0400), 0) << strerror(errno);
        break;
    case Entry::Directory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << strerror(errno);
        break;
    case Entry::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << strerror(errno);
        break;
    case Entry::Socket: {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(fd, (sockaddr*)&addr, sizeof addr), 0) << strerror(errno);
        close(fd);
        break;
    }
    case Entry::LinkToRegular:
    case Entry::LinkInside:
        WriteFile(target, "ABCDE");
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << strerror(errno);
        break;
    case Entry::DanglingLink:
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << strerror(errno);
        break;
    case Entry::LinkToDevice:
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0) << strerror(errno);
        break;
    case Entry::LinkLoop:
        ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0) << strerror(errno);
        break;
    }
}

// The kind of what stands under path (lstat: a link stays a link).
mode_t KindOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The receiver as a user who is not root runs it: file modes hold for it.
// Root keeps its user id but loses the power to pass over them.
std::vector<std::string> ReceiverWithoutOverride()
{
    if (geteuid() != 0) return {LinuxProgram("moorage")};
    return {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", LinuxProgram("moorage")};
}

class ReceiverStoredEntry : public testing::TestWithParam<EntryCase> {};

// A sender's file ABCDEFGHIJ, sent as a resuming sender sends it: the rest
// beyond the held size. The held size is the entry's size or nothing; it is
// never a guess that would put the sender's first bytes behind stored ones.
// A symbolic link is never followed: it names no file, and what it points
// to, inside the folder or outside, is neither made nor changed.
TEST_P(ReceiverStoredEntry, HeldSizeIsTheEntrysSizeOrTheConnectionIsRefused)
{
    const EntryCase& c = GetParam();
    RunningReceiver receiver(ReceiverWithoutOverride());
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File("doc");
    TempDir elsewhere;
    std::string target = c.entry == Entry::LinkInside ? receiver.Dir().File("inner") : elsewhere.File("target");
    ASSERT_NO_FATAL_FAILURE(MakeEntry(c.entry, path, target));
    mode_t kind = KindOf(path);
    const std::string file = "ABCDEFGHIJ";

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("doc"));
    std::string accepted = Accepted(port, "doc");
    if (c.held < 0) {
        ExpectClosedWithoutAnswer(peer);
    } else {
        ASSERT_EQ(peer.Receive(4), WireCount(c.held)) << "no held size, or another";
        int32_t rest = (int32_t)file.size() - c.held;
        peer.Send(WireCount(rest) + file.substr((size_t)c.held));
        peer.ShutdownWrite();
        EXPECT_TRUE(peer.SeesClose());
        accepted += ConsoleFormat(ANNOUNCED, rest);
        if (c.reason == 0) accepted += Console(SUCCESS) + ConsoleFormat(END, port);
    }
    std::string next = NextTransfer(receiver, c.reason == 0 ? 2 : 1);
    EXPECT_EQ(receiver.Out(), accepted + next);
    EXPECT_EQ(receiver.Err(), c.reason == 0 ? "" : PerrorLine(FILE_IO_ERROR_START, c.reason));

    if (c.reason == 0) {
        EXPECT_EQ(ReadFile(path), file);
    } else if (kind == S_IFREG) {
        EXPECT_EQ(ReadFile(path), "ABCDE");
    } else if (kind == S_IFDIR) {
        EXPECT_EQ(Entries(path), std::vector<std::string>{});
    }
    if (c.entry == Entry::LinkToRegular || c.entry == Entry::LinkInside) {
        EXPECT_EQ(ReadFile(target), "ABCDE") << "the link was followed";
    }
    EXPECT_EQ(Entries(elsewhere.Path()),
              c.entry == Entry::LinkToRegular ? std::vector<std::string>{"target"} : std::vector<std::string>{})
        << "something was made outside the folder";
    EXPECT_EQ(KindOf(path), c.entry == Entry::None ? (mode_t)S_IFREG : kind) << "the entry changed";
    EXPECT_EQ(Entries(receiver.Dir().Path()), c.entry == Entry::LinkInside
                                                  ? (std::vector<std::string>{"doc", "inner", "next"})
                                                  : (std::vector<std::string>{"doc", "next"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReceiverStoredEntry,
    testing::Values(EntryCase{"None", Entry::None, 0, 0}, EntryCase{"Regular", Entry::Regular, 5, 0},
                    EntryCase{"WriteOnly", Entry::WriteOnly, 5, 0},
                    EntryCase{"ReadOnly", Entry::ReadOnly, 5, EACCES},
                    EntryCase{"Directory", Entry::Directory, 0, EISDIR},
                    EntryCase{"Fifo", Entry::Fifo, 0, EINVAL}, EntryCase{"Socket", Entry::Socket, 0, EINVAL},
                    EntryCase{"LinkToRegular", Entry::LinkToRegular, 0, ELOOP},
                    EntryCase{"LinkInside", Entry::LinkInside, 0, ELOOP},
                    EntryCase{"DanglingLink", Entry::DanglingLink, 0, ELOOP},
                    EntryCase{"LinkToDevice", Entry::LinkToDevice, 0, ELOOP},
                    EntryCase{"LinkLoop", Entry::LinkLoop, 0, ELOOP}),
    ByLabel());

// When not even the entry's size can be learned (the folder may not be
// searched), the connection is closed with the file error line before any
// held size goes out, and no file is made.
TEST(Receiver, EntryWhoseSizeCannotBeLearnedIsRefusedBeforeTheHeldSize)
{
    RunningReceiver receiver(ReceiverWithoutOverride());
    ASSERT_TRUE(receiver.Listening());
    ASSERT_EQ(chmod(receiver.Dir().Path().c_str(), 0600), 0) << strerror(errno);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("doc") + WireCount(3) + "abc");
    ExpectClosedWithoutAnswer(peer);
    ASSERT_TRUE(receiver.WaitForText(Format(NAME, "doc")));
    ASSERT_EQ(chmod(receiver.Dir().Path().c_str(), 0700), 0) << strerror(errno);
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), Accepted(port, "doc") + next);
    EXPECT_EQ(receiver.Err(), PerrorLine(FILE_IO_ERROR_START, EACCES));
    EXPECT_EQ(Entries(receiver.Dir().Path()), std::vector<std::string>{"next"});
}
