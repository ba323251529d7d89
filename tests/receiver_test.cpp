// The receiver, driven by raw socket peers that speak exact bytes.
#include "expected_texts.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace harness;

namespace {

using namespace expected;

const int64_t GIB = 1LL << 30;


using harness::Transfer;

// One whole connection on a new peer. Returns the held size the receiver
// answered with (as 4 raw bytes).
std::string Transfer(const std::string& name, int32_t announced, const std::string& body)
{
    Peer peer;
    EXPECT_TRUE(peer.Connected());
    return Transfer(peer, name, announced, body);
}

// The accept line and the name line of one connection. The name's bytes go
// out as received, in no code page of ours.
std::string Accepted(int port, const std::string& name)
{
    return ConsoleFormat(ACCEPT, port) + Console(NAME_START) + name + "\n";
}

// The announcement line, the verdict and the end line.
std::string Served(int port, int32_t announced, const char* verdict)
{
    return ConsoleFormat(ANNOUNCED, announced) + Console(verdict) + ConsoleFormat(END, port);
}

// A normal transfer after the case under test: the receiver must still serve.
// Returns the console lines it must print for it.
std::string NextTransfer(const RunningReceiver& receiver, int endLines = 1,
                         const std::string& name = "next")
{
    Peer peer;
    EXPECT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, name, 3, "abc"), WireCount(0));
    EXPECT_TRUE(receiver.WaitForText(END_PREFIX, endLines));
    EXPECT_EQ(ReadFile(receiver.Dir().File(name)), "abc");
    return Accepted(port, name) + Served(port, 3, SUCCESS);
}

// The peer gets no held size: the receiver closes the connection instead.
void ExpectClosedWithoutAnswer(Peer& peer)
{
    EXPECT_EQ(peer.Receive(4), "");
    EXPECT_TRUE(peer.SeesClose());
}

// A stored file of any size without the disk space: head, then a hole.
void MakeSparse(const std::string& path, const std::string& head, int64_t size)
{
    WriteFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0) << strerror(errno);
}

std::string ReadAt(const std::string& path, int64_t offset, size_t length)
{
    std::string bytes(length, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), length, (off_t)offset);
    if (fd >= 0) close(fd);
    bytes.resize(n < 0 ? 0 : (size_t)n);
    return bytes;
}

// One perror line of the receiver with our prefix, whatever the cause.
bool IsFileErrorLine(const std::string& err)
{
    std::string prefix = Console(FILE_IO_ERROR) + ": ";
    return err.rfind(prefix, 0) == 0 && err.size() > prefix.size() + 1 &&
           Occurrences(err, "\n") == 1 && err.back() == '\n';
}

// The perror line of the receiver for a system error code.
std::string FileErrorLine(int code) { return Console(FILE_IO_ERROR) + ": " + SystemText(code); }

// Names each row of a table after its label.
struct ByLabel {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const
    {
        return row.param.label;
    }
};

// Whether a connection of the local port waits in TIME_WAIT.
bool InTimeWait(int port)
{
    std::string table = ReadFile("/proc/net/tcp");
    char local[16];
    snprintf(local, sizeof local, ":%04X", port);
    size_t at = 0;
    while ((at = table.find('\n', at)) != std::string::npos) {
        ++at;
        char address[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (sscanf(table.c_str() + at, " %*d: %63s %63s %x", address, remote, &state) != 3) continue;
        std::string a = address;
        if (state == 6 && a.size() > 5 && a.compare(a.size() - 5, 5, local) == 0) return true;
    }
    return false;
}

} // namespace

TEST(Receiver, PrintsNothingBeforeTheFirstConnection)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    EXPECT_EQ(receiver.Out(), "");
    EXPECT_EQ(receiver.Err(), "");
}

TEST(Receiver, NewNameStoresExactlyTheBodyAndReportsSuccess)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string body = RandomBytes(10000, 1);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("photo"));
    EXPECT_EQ(peer.Receive(4), WireCount(0));
    peer.Send(WireCount(10000) + body);
    peer.Close();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("photo")), body);
    EXPECT_EQ(receiver.Out(), ConsoleFormat(ACCEPT, port) + ConsoleFormat(NAME, "photo") +
                                  ConsoleFormat(ANNOUNCED, 10000) + Console(SUCCESS) +
                                  ConsoleFormat(END, port));
}

TEST(Receiver, ResumedNameIsToldTheHeldSizeAndGrows)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string body = RandomBytes(900, 2);
    WriteFile(receiver.Dir().File("photo"), body.substr(0, 100));
    EXPECT_EQ(Transfer("photo", 800, body.substr(100)), WireCount(100));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("photo")), body);
    EXPECT_NE(receiver.Out().find(Console(SUCCESS)), std::string::npos);
}

TEST(Receiver, BodyShorterOrLongerThanAnnouncedIsKeptAndReportedAsFailure)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    Transfer("short", 5000, RandomBytes(3000, 3));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    Transfer("long", 5000, RandomBytes(7000, 4));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 2));
    EXPECT_EQ(FileSize(receiver.Dir().File("short")), 3000);
    EXPECT_EQ(FileSize(receiver.Dir().File("long")), 7000);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(FAILURE)), 2);
}

// --- Bodies: held size, announced size and the bytes that follow ------------

struct BodyCase {
    const char* label;
    int held;      // bytes of the name stored before the connection (-1: no file)
    int32_t announced;
    int body;      // bytes sent after the announcement
    const char* verdict;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.label; }

class ReceiverBody : public testing::TestWithParam<BodyCase> {};

TEST_P(ReceiverBody, AppendsEveryByteAndJudgesByTheAnnouncedSize)
{
    const BodyCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    int before = std::max(c.held, 0);
    std::string bytes = RandomBytes((size_t)(before + c.body), 5);
    std::string path = receiver.Dir().File("file.bin");
    if (c.held >= 0) WriteFile(path, bytes.substr(0, (size_t)before));

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "file.bin", c.announced, bytes.substr((size_t)before)), WireCount(before));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));

    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(ReadFile(path) == bytes) << "stored " << FileSize(path) << " bytes";
    EXPECT_EQ(receiver.Out(), Accepted(port, "file.bin") + Served(port, c.announced, c.verdict));
    EXPECT_EQ(receiver.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverBody,
    testing::Values(BodyCase{"OneWholeChunk", -1, 4096, 4096, SUCCESS},
                    BodyCase{"WholeChunkAndOneByte", -1, 4097, 4097, SUCCESS},
                    BodyCase{"OneByte", -1, 1, 1, SUCCESS},
                    BodyCase{"ResumedAcrossChunks", 1000, 9000, 9000, SUCCESS},
                    BodyCase{"ResumedFromWholeChunks", 8192, 4097, 4097, SUCCESS},
                    BodyCase{"Shorter", -1, 5000, 3000, FAILURE},
                    BodyCase{"ResumedShorter", 200, 5000, 4096, FAILURE},
                    BodyCase{"Longer", -1, 5000, 9000, FAILURE},
                    BodyCase{"NothingAfterTheAnnouncement", -1, 100, 0, FAILURE},
                    BodyCase{"NegativeWithoutFile", -1, -10, 0, FAILURE},
                    BodyCase{"NegativeWithFile", 50, -10, 0, FAILURE},
                    BodyCase{"LargestAnnouncement", -1, INT32_MAX, 5000, FAILURE},
                    BodyCase{"SmallestAnnouncement", 50, INT32_MIN, 0, FAILURE}),
    ByLabel());

// --- Nothing to receive: the zero announcement and counts cut short ----------

struct ZeroCase {
    const char* label;
    std::string announcement; // the bytes sent where the announced size goes
    bool closeAfter;          // the sender ends its side after them
    int held;                 // bytes stored before (-1: no file)
};
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.label; }

class ReceiverZero : public testing::TestWithParam<ZeroCase> {};

TEST_P(ReceiverZero, IgnoresTheRequestAndTouchesNoFile)
{
    const ZeroCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File("photo");
    std::string stored = RandomBytes((size_t)std::max(c.held, 0), 9);
    if (c.held >= 0) WriteFile(path, stored);
    // An earlier connection leaves its announced size behind: a count cut
    // short must not take it up.
    std::string earlier = NextTransfer(receiver, 1, "earlier");

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("photo"));
    EXPECT_EQ(peer.Receive(4), WireCount(std::max(c.held, 0)));
    peer.Send(c.announcement);
    if (c.closeAfter) peer.ShutdownWrite();
    // No line break follows the message, and it is in the output file at once.
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_TRUE(receiver.Proc().Running());

    std::string next = NextTransfer(receiver, 2);
    // The next accept line's own line break ends the message's line.
    EXPECT_EQ(receiver.Out(), earlier + Accepted(port, "photo") + Console(ZERO) + next);
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_EQ(FileExists(path), c.held >= 0);
    if (c.held >= 0) {
        EXPECT_TRUE(ReadFile(path) == stored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverZero,
    testing::Values(ZeroCase{"ZeroWithoutFile", WireCount(0), false, -1},
                    ZeroCase{"ZeroWithFile", WireCount(0), false, 300},
                    ZeroCase{"ZeroThenBytes", WireCount(0) + "body", false, -1},
                    ZeroCase{"CutAt0", "", true, 300},
                    ZeroCase{"CutAt1", WireCount(5000).substr(0, 1), true, -1},
                    ZeroCase{"CutAt2", WireCount(5000).substr(0, 2), true, -1},
                    ZeroCase{"CutAt3", WireCount(5000).substr(0, 3), true, 300}),
    ByLabel());

TEST(Receiver, PeerThatClosesAtOnceGetsTheEmptyNameAndTheZeroMessage)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    int port;
    {
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        port = peer.LocalPort();
    }
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), Accepted(port, "") + Console(ZERO) + next);
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_EQ(Entries(receiver.Dir().Path()), std::vector<std::string>{"next"});
}

// --- Fixed fields split over many small writes ------------------------------

struct PiecesCase {
    size_t piece;
    int body;
};
void PrintTo(const PiecesCase& c, std::ostream* os) { *os << "piece " << c.piece; }

class ReceiverPieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(ReceiverPieces, FieldsAndBodyInSmallWritesChangeNothing)
{
    const PiecesCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string body = RandomBytes((size_t)c.body, 13);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    ASSERT_TRUE(peer.SendInPieces(NameBlock("pieces.bin") + WireCount(c.body) + body, c.piece));
    EXPECT_EQ(peer.Receive(4), WireCount(0));
    peer.Close();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_TRUE(ReadFile(receiver.Dir().File("pieces.bin")) == body);
    EXPECT_EQ(receiver.Out(), Accepted(port, "pieces.bin") + Served(port, c.body, SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverPieces,
                         testing::Values(PiecesCase{1, 300}, PiecesCase{3, 1500},
                                         PiecesCase{7, 5000}, PiecesCase{255, 9000},
                                         PiecesCase{257, 9000}, PiecesCase{4099, 30000}),
                         [](const testing::TestParamInfo<PiecesCase>& row) {
                             return "Piece" + std::to_string(row.param.piece);
                         });

// --- Received names and the stored name --------------------------------------

struct NameCase {
    const char* label;
    std::string name;
    std::string stored;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ReceiverNames : public testing::TestWithParam<NameCase> {};

TEST_P(ReceiverNames, StoresUnderTheFinalComponentInTheWorkingDirectory)
{
    const NameCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string bytes = RandomBytes(507, 17);
    // Held bytes show that the lookup uses the stored name too.
    WriteFile(receiver.Dir().File(c.stored), bytes.substr(0, 7));

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, c.name, 500, bytes.substr(7)), WireCount(7));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_TRUE(ReadFile(receiver.Dir().File(c.stored)) == bytes);
    EXPECT_EQ(Entries(receiver.Dir().Path()), std::vector<std::string>{c.stored});
    EXPECT_EQ(receiver.Out(), Accepted(port, c.name) + Served(port, 500, SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverNames,
    testing::Values(NameCase{"DirectoryParts", "dir/sub/photo.jpg", "photo.jpg"},
                    NameCase{"Absolute", "/var/tmp/photo", "photo"},
                    NameCase{"ParentDirectories", "../../photo", "photo"},
                    NameCase{"DriveLetter", "C:photo", "photo"},
                    NameCase{"DrivePathWithBackslashes", "C:\\Users\\me\\photo.bin", "photo.bin"},
                    NameCase{"Backslashes", "..\\sub\\photo", "photo"},
                    NameCase{"AllSeparators", "a/b\\c:d", "d"},
                    NameCase{"Hidden", "dir/.hidden", ".hidden"},
                    NameCase{"ThreeDots", "...", "..."},
                    NameCase{"PercentSigns", "dir/100%_%s%n%d.txt", "100%_%s%n%d.txt"},
                    NameCase{"Cp949Bytes", "\xC7\xD1\xB1\xDB/\xC7\xD1.txt", "\xC7\xD1.txt"},
                    NameCase{"Longest", std::string(255, 'n'), std::string(255, 'n')}),
    ByLabel());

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
    EXPECT_TRUE(IsFileErrorLine(receiver.Err())) << receiver.Err();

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

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverNoFile,
    testing::Values(NoFileCase{"Empty", "", nullptr},
                    NoFileCase{"EndsInSlash", "dir/", nullptr},
                    NoFileCase{"EndsInBackslash", "dir\\", nullptr},
                    NoFileCase{"DriveOnly", "C:", nullptr},
                    NoFileCase{"Dot", ".", nullptr},
                    NoFileCase{"DotDot", "..", nullptr},
                    NoFileCase{"DotAfterDirectory", "a/.", nullptr},
                    NoFileCase{"DotDotAfterBackslash", "a\\..", nullptr},
                    NoFileCase{"Directory", "sub", "sub"},
                    NoFileCase{"DirectoryAsFinalComponent", "x\\y/sub", "sub"}),
    ByLabel());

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

enum class Entry { None, Regular, WriteOnly, ReadOnly, Directory, Fifo, Socket, LinkToRegular, LinkToDevice, LinkLoop };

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
        WriteFile(target, "ABCDE");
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
TEST_P(ReceiverStoredEntry, HeldSizeIsTheEntrysSizeOrTheConnectionIsRefused)
{
    const EntryCase& c = GetParam();
    RunningReceiver receiver(ReceiverWithoutOverride());
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File("doc");
    TempDir elsewhere;
    std::string target = elsewhere.File("target");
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
    EXPECT_EQ(receiver.Err(), c.reason == 0 ? "" : FileErrorLine(c.reason));

    std::string stored = c.entry == Entry::LinkToRegular ? target : path;
    if (c.reason == 0) {
        EXPECT_EQ(ReadFile(stored), file);
    } else if (kind == S_IFREG) {
        EXPECT_EQ(ReadFile(stored), "ABCDE");
    } else if (kind == S_IFDIR) {
        EXPECT_EQ(Entries(path), std::vector<std::string>{});
    }
    EXPECT_EQ(KindOf(path), c.entry == Entry::None ? (mode_t)S_IFREG : kind) << "the entry changed";
    EXPECT_EQ(Entries(receiver.Dir().Path()), (std::vector<std::string>{"doc", "next"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReceiverStoredEntry,
    testing::Values(EntryCase{"None", Entry::None, 0, 0}, EntryCase{"Regular", Entry::Regular, 5, 0},
                    EntryCase{"WriteOnly", Entry::WriteOnly, 5, 0},
                    EntryCase{"ReadOnly", Entry::ReadOnly, 5, EACCES},
                    EntryCase{"Directory", Entry::Directory, 0, EISDIR},
                    EntryCase{"Fifo", Entry::Fifo, 0, EINVAL}, EntryCase{"Socket", Entry::Socket, 0, EINVAL},
                    EntryCase{"LinkToRegular", Entry::LinkToRegular, 5, 0},
                    EntryCase{"LinkToDevice", Entry::LinkToDevice, 0, EINVAL},
                    EntryCase{"LinkLoop", Entry::LinkLoop, -1, ELOOP}),
    ByLabel());

// --- Broken and waiting connections -------------------------------------------

struct ResetCase {
    const char* label;
    int wholeChunks;
    int extra;
    int32_t announced;
    const char* verdict;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.label; }

class ReceiverReset : public testing::TestWithParam<ResetCase> {};

TEST_P(ReceiverReset, KeepsOnlyWholeChunksThenJudges)
{
    const ResetCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string body = RandomBytes((size_t)(c.wholeChunks * 4096 + c.extra), 23);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("cut.bin"));
    EXPECT_EQ(peer.Receive(4), WireCount(0));
    peer.Send(WireCount(c.announced) + body);
    peer.Reset();
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));

    std::string stored = ReadFile(receiver.Dir().File("cut.bin"));
    EXPECT_EQ(stored.size() % 4096, 0u);
    EXPECT_TRUE(body.compare(0, stored.size(), stored) == 0) << "not a beginning of the body";
    // Loopback delivers every byte before the reset: all whole chunks arrive.
    EXPECT_EQ(stored.size(), (size_t)c.wholeChunks * 4096);
    EXPECT_EQ(receiver.Out(), Accepted(port, "cut.bin") + ConsoleFormat(ANNOUNCED, c.announced) +
                                  "[recv()] " + SystemText(ECONNRESET) + Console(c.verdict) +
                                  ConsoleFormat(END, port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverReset,
    testing::Values(ResetCase{"InTheFourthChunk", 3, 1000, 20000, FAILURE},
                    ResetCase{"WholeChunksAddUpToTheAnnouncement", 2, 100, 8192, SUCCESS}),
    ByLabel());

TEST(Receiver, PeerResetBeforeTheHeldSizeGivesTheSendLine)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    // The first peer keeps the receiver busy, so the second is reset while
    // it still waits in the listen queue.
    Peer first;
    ASSERT_TRUE(first.Connected());
    int firstPort = first.LocalPort();
    first.Send(NameBlock("first"));
    EXPECT_EQ(first.Receive(4), WireCount(0));
    int secondPort;
    {
        Peer second;
        ASSERT_TRUE(second.Connected());
        secondPort = second.LocalPort();
        second.Send(NameBlock("second"));
        second.Reset();
    }
    first.Send(WireCount(5) + "hello");
    first.Close();
    std::string next = NextTransfer(receiver, 2);
    EXPECT_EQ(receiver.Out(), Accepted(firstPort, "first") + Served(firstPort, 5, SUCCESS) +
                                  Accepted(secondPort, "second") + "[send()] " +
                                  SystemText(ECONNRESET) + next);
    EXPECT_EQ(Entries(receiver.Dir().Path()), (std::vector<std::string>{"first", "next"}));
}

TEST(Receiver, QueuedSenderIsServedAfterTheRunningTransferFromItsNameBlockOn)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string one = RandomBytes(20000, 29);
    std::string two = RandomBytes(9000, 31);
    WriteFile(receiver.Dir().File("two"), two.substr(0, 1000));

    Peer first;
    ASSERT_TRUE(first.Connected());
    int firstPort = first.LocalPort();
    first.Send(NameBlock("one"));
    EXPECT_EQ(first.Receive(4), WireCount(0));
    // The second sender sends all it has while the first transfer runs.
    Peer second;
    ASSERT_TRUE(second.Connected());
    int secondPort = second.LocalPort();
    second.Send(NameBlock("two") + WireCount(8000) + two.substr(1000));
    second.ShutdownWrite();
    first.Send(WireCount(20000) + one);
    first.Close();
    EXPECT_EQ(second.Receive(4), WireCount(1000));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 2));

    EXPECT_TRUE(ReadFile(receiver.Dir().File("one")) == one);
    EXPECT_TRUE(ReadFile(receiver.Dir().File("two")) == two);
    EXPECT_EQ(receiver.Out(), Accepted(firstPort, "one") + Served(firstPort, 20000, SUCCESS) +
                                  Accepted(secondPort, "two") + Served(secondPort, 8000, SUCCESS));
}

TEST(Receiver, FailedAcceptIsShownAndTriedAgainAtOnce)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    pid_t pid = receiver.Proc().Pid();
    rlimit usual{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0) << strerror(errno);
    // Descriptors 0 to 3 are taken (the listening socket is 3): with this
    // limit every accept fails with EMFILE. The accept already waiting has
    // its descriptor, so one connection passes first.
    rlimit tight = usual;
    tight.rlim_cur = 4;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0) << strerror(errno);
    int firstPort;
    {
        Peer first;
        ASSERT_TRUE(first.Connected());
        firstPort = first.LocalPort();
    }
    std::string failed = "[accept()] " + SystemText(EMFILE);
    EXPECT_TRUE(receiver.Proc().WaitForStdout(failed, 10000, 3));
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0) << strerror(errno);

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "queued", 5, "hello"), WireCount(0));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));
    EXPECT_EQ(ReadFile(receiver.Dir().File("queued")), "hello");

    // Only failure lines between the first connection and the next.
    std::string out = receiver.Out();
    std::string first = Accepted(firstPort, "") + Console(ZERO);
    std::string served = Accepted(port, "queued") + Served(port, 5, SUCCESS);
    ASSERT_GT(out.size(), first.size() + served.size());
    EXPECT_EQ(out.substr(0, first.size()), first);
    EXPECT_EQ(out.substr(out.size() - served.size()), served);
    std::string between = out.substr(first.size(), out.size() - first.size() - served.size());
    EXPECT_GE(Occurrences(between, failed), 3);
    EXPECT_EQ((size_t)Occurrences(between, failed) * failed.size(), between.size());
}

// --- Start-up: a second receiver, restart, the box on a terminal -------------

TEST(ReceiverStartUp, SecondReceiverShowsTheBindBoxAndEndsWithMinusOne)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir other;
    // Without a controlling terminal the box returns at once.
    Outcome second = RunToEnd({LinuxProgram("moorage")}, other.Path(), "", 10000);
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("bind()"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(SystemText(EADDRINUSE)), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("OK"), std::string::npos) << second.err;
    EXPECT_EQ(Entries(other.Path()), std::vector<std::string>{});
    // The first one still listens and serves.
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), next);
}

TEST(ReceiverStartUp, BoxWaitsForEnterOnTheControllingTerminal)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir other;
    TerminalProcess second({LinuxProgram("moorage")}, other.Path());
    ASSERT_TRUE(second.WaitForOutput("bind()", 10000)) << second.Output();
    ASSERT_TRUE(second.WaitForOutput("OK", 10000)) << second.Output();
    // It waits for the user, however long that takes.
    EXPECT_EQ(second.WaitForExit(500), -1) << "ended without waiting for Enter";
    second.Write("\n");
    EXPECT_EQ(second.WaitForExit(10000), 255);
}

// A box drawn where the user does not look must not wait for a key: the
// program would seem to hang.
TEST(ReceiverStartUp, BoxAwayFromTheTerminalDoesNotWait)
{
    struct Case {
        const char* label;
        const char* redirect;
        const char* shownIn; // the file the box goes to, or null
    };
    const Case cases[] = {
        {"standard error to a file", "2>box.err", "box.err"},
        {"standard error to the null device", "2>/dev/null", nullptr},
    };
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir other;
        TerminalProcess second(Redirected(LinuxProgram("moorage"), c.redirect), other.Path());
        EXPECT_EQ(second.WaitForExit(10000), 255) << "waits for Enter: " << second.Output();
        if (c.shownIn != nullptr) {
            std::string box = ReadFile(other.File(c.shownIn));
            EXPECT_NE(box.find("bind()"), std::string::npos) << box;
            EXPECT_NE(box.find(SystemText(EADDRINUSE)), std::string::npos) << box;
        }
    }
}

TEST(ReceiverStartUp, RestartedReceiverBindsAtOnceWhileThePortIsInTimeWait)
{
    {
        RunningReceiver killed;
        ASSERT_TRUE(killed.Listening());
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        peer.Send(NameBlock("photo"));
        EXPECT_EQ(peer.Receive(4), WireCount(0));
        killed.Proc().Signal(SIGKILL);
        EXPECT_EQ(killed.Proc().Wait(10000), 128 + SIGKILL);
        // The receiver's side closed first, so its end of the connection
        // stays in TIME_WAIT once the peer closes too.
        EXPECT_TRUE(peer.SeesClose());
        peer.Close();
        bool waiting = false;
        for (int i = 0; i < 200 && !waiting; ++i) {
            waiting = InTimeWait(9000);
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(waiting) << ReadFile("/proc/net/tcp");
    }
    RunningReceiver restarted;
    ASSERT_TRUE(restarted.Listening()) << restarted.Err();
    ASSERT_TRUE(InTimeWait(9000));
    EXPECT_TRUE(restarted.Proc().Running());
    std::string next = NextTransfer(restarted);
    EXPECT_EQ(restarted.Out(), next);
}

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
        RunningReceiver receiver(Redirected(LinuxProgram("moorage"), c.redirect));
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

// --- Sizes no wire count holds -------------------------------------------------

class ReceiverLargeStoredFile : public testing::TestWithParam<int64_t> {};

TEST_P(ReceiverLargeStoredFile, ClosesWithoutSendingAWrappedSize)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File("big");
    MakeSparse(path, "HEAD", GetParam());
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(NameBlock("big") + WireCount(100) + RandomBytes(100, 37));
    ExpectClosedWithoutAnswer(peer);
    ASSERT_TRUE(receiver.WaitForText(STORED_TOO_LARGE));
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), Accepted(port, "big") + Console(STORED_TOO_LARGE) + next);
    EXPECT_EQ(FileSize(path), GetParam());
    EXPECT_EQ(ReadAt(path, 0, 4), "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiverLargeStoredFile,
                         testing::Values(2 * GIB, 2 * GIB + 4096, 3 * GIB, 4 * GIB + 5),
                         [](const testing::TestParamInfo<int64_t>& row) {
                             return "Bytes" + std::to_string(row.param);
                         });

TEST(Receiver, BodyThatWouldPassTheLargestSizeStopsBeforeIt)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    const int64_t held = INT32_MAX - 5000;
    std::string path = receiver.Dir().File("edge");
    MakeSparse(path, "HEAD", held);
    std::string body = RandomBytes(10000, 41);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "edge", 10000, body), WireCount((int32_t)held));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));

    int64_t size = FileSize(path);
    EXPECT_LE(size, (int64_t)INT32_MAX);
    ASSERT_GE(size, held);
    EXPECT_EQ(ReadAt(path, 0, 4), "HEAD");
    std::string appended = ReadAt(path, held, (size_t)(size - held));
    EXPECT_TRUE(body.compare(0, appended.size(), appended) == 0) << "not a beginning of the body";
    EXPECT_EQ(receiver.Out(), Accepted(port, "edge") + ConsoleFormat(ANNOUNCED, 10000) +
                                  Console(BODY_AT_LIMIT) + Console(FAILURE) +
                                  ConsoleFormat(END, port));
}

// --- A disk that fills up ------------------------------------------------------

struct DiskCase {
    const char* label;
    const char* tmpfsSize;
    int body;
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.label; }

class ReceiverFullDisk : public testing::TestWithParam<DiskCase> {};

// Unmounts a file system when the test ends, after the receiver is gone.
struct Mounted {
    std::string path;
    ~Mounted() { umount2(path.c_str(), MNT_DETACH); }
};

TEST_P(ReceiverFullDisk, WriteErrorGivesTheFileErrorAndTheFailureVerdict)
{
    const DiskCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    TempDir dir;
    std::string options = std::string("size=") + c.tmpfsSize;
    ASSERT_EQ(mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, options.c_str()), 0) << strerror(errno);
    Mounted mounted{dir.Path()};
    Process receiver({LinuxProgram("moorage")}, dir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));

    std::string body = RandomBytes((size_t)c.body, 43);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "full.bin", c.body, body), WireCount(0));
    ASSERT_TRUE(receiver.WaitForStdout(Console(END_PREFIX), 10000));

    EXPECT_EQ(WithoutCR(receiver.Stderr()), Console(FILE_IO_ERROR) + ": " + SystemText(ENOSPC));
    EXPECT_EQ(WithoutCR(receiver.Stdout()),
              Accepted(port, "full.bin") + Served(port, c.body, FAILURE));
    std::string stored = ReadFile(dir.File("full.bin"));
    EXPECT_LT(stored.size(), body.size());
    EXPECT_TRUE(body.compare(0, stored.size(), stored) == 0) << "not a beginning of the body";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverFullDisk,
    // The first fills the disk while the body streams in; the second fits the
    // append buffer, so the error shows only when that buffer is flushed.
    testing::Values(DiskCase{"WhileReceiving", "64k", 200 * 1024},
                    DiskCase{"OnlyAtTheLastFlush", "16k", 40 * 1024}),
    ByLabel());
