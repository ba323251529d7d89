// Files of 2 GiB and more: the large form on the wire (senders against a raw
// receiver, the receiver against a raw sender), the refusals toward and from
// classic peers, and transfers across the 2 GiB boundary with the real
// programs. Sources and stored beginnings are sparse files, so that a case
// costs the disk only the bytes it moves.
#include "expected_texts.h"
#include "harness.h"
#include "large_form.h"
#include "receiver_support.h"
#include "sender_support.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

using namespace harness;
using namespace large;
using namespace senders;
using receivers::Accepted;
using receivers::ByLabel;

namespace {

const char* const NAME = "big.bin";

// The dots of a body of count bytes: one a chunk, the last one shorter.
std::string DotsFor(int64_t count) { return Dots((int)((count + 4095) / 4096)); }

// regatta's last line tells the time taken: only its start is known.
std::string WithoutElapsedLine(const std::string& out)
{
    size_t at = out.rfind(Console(expected::ELAPSED_START));
    return at == std::string::npos ? out : out.substr(0, at);
}

// regatta's progress lines for 1..100 %, UTF-8.
std::string Percentages()
{
    std::string lines;
    for (int percent = 1; percent <= 100; ++percent) lines += Format(expected::PROGRESS, percent);
    return lines;
}

// --- A sender against a raw receiver: the exact bytes ------------------------

struct WireCase {
    const char* label;
    const char* sender;
    int64_t size;         // of the sparse source
    std::string answer;   // the raw receiver's answer to the name block
    bool closeAfter;      // the raw receiver closes once it has answered
    bool large;           // a large request is wanted (else the classic block)
    std::string early;    // the bytes wanted between the block and the answer
    std::string announced; // the bytes wanted after the answer (all of them when the sender closes there)
    int64_t from;         // where the body starts in the file
    int64_t body;         // the body's length
    int exitCode;
    std::string out;      // after the prompts, UTF-8
    std::string err;      // UTF-8
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.label; }

const int64_t JUST_BELOW = TWO_GIB - 1;
const int64_t BEYOND = TWO_GIB + 5000;
const int64_t ODD = TWO_GIB + 4097;
const std::string CANNOT_CHECK = expected::RECEIVER_CANNOT_CHECK;

const WireCase WIRE_CASES[] = {
    {"TuglineJustBelowTwoGiBIsClassic", "tugline", JUST_BELOW, WireCount(INT32_MAX - 10), false, false, "",
     WireCount(10), JUST_BELOW - 10, 10, 0, Dots(1) + texts::ResumeDone(10), ""},
    {"RegattaJustBelowTwoGiBIsClassic", "regatta", JUST_BELOW, WireCount(5), false, false, WireCount(INT32_MAX),
     "", 0, 0, 1, texts::HoldsSome(5), ""},
    // From 2 GiB on the checked form: the verdict on the held bytes, then the
    // announcement; the raw receiver sends the right digest and receipt.
    {"TuglineExactlyTwoGiB", "tugline", TWO_GIB, CheckedAnswer(TWO_GIB - 5000), false, true, "",
     AGREES + Count64(5000), TWO_GIB - 5000, 5000, 0, Dots(2) + texts::ResumeDone(5000), ""},
    {"TuglineWholeFileBeyondTwoGiB", "tugline", BEYOND, CheckedAnswer(0), false, true, "",
     AGREES + Count64(BEYOND), 0, BEYOND, 0, DotsFor(BEYOND) + texts::ResumeDone(BEYOND), ""},
    {"TuglineHeldBeyondTheBoundary", "tugline", 3 * GiB + MiB + 7, CheckedAnswer(3 * GiB), false, true, "",
     AGREES + Count64(MiB + 7), 3 * GiB, MiB + 7, 0, DotsFor(MiB + 7) + texts::ResumeDone(MiB + 7), ""},
    {"TuglineWholeFileHeld", "tugline", ODD, CheckedAnswer(ODD), false, true, "", AGREES, 0, 0, 0, expected::ALREADY,
     ""},
    {"TuglineNegativeHeldSize", "tugline", ODD, CheckedAnswer(-5), false, true, "", "", 0, 0, 255, "",
     texts::BadHeldSize(-5)},
    {"RegattaWholeFileBeyondTwoGiB", "regatta", ODD, CheckedAnswer(0), false, true, "", AGREES + Count64(ODD), 0, ODD,
     0, Percentages() + texts::TimedDone(ODD), ""},
    {"RegattaHeldSomeSendsNothing", "regatta", ODD, CheckedAnswer(7), false, true, "", AGREES, 0, 0, 1,
     texts::HoldsSome(7), ""},
    {"RegattaHeldBeyond32BitsSendsNothing", "regatta", ODD, CheckedAnswer(3 * GiB + 5), false, true, "", DIFFERS, 0,
     0, 1, "", texts::HeldLonger(3 * GiB + 5)},
    {"RegattaHeldSizeCutShort", "regatta", ODD, CHECKED_MARK + Count64(TWO_GIB).substr(0, 3), true, true, "", "", 0,
     0, 255, "", expected::NO_HELD_SIZE},
    // A receiver that answers otherwise cannot check: a classic one, or ours
    // before the checked form (which takes the tag for a classic request).
    {"TuglineToClassicReceiver", "tugline", ODD, WireCount(0), false, true, "", "", 0, 0, 1, "", CANNOT_CHECK},
    {"TuglineToClassicReceiverWithoutSize", "tugline", ODD, WireCount(-1), false, true, "", "", 0, 0, 1, "",
     CANNOT_CHECK},
    {"RegattaToClassicReceiver", "regatta", ODD, WireCount(4096), false, true, "", "", 0, 0, 1, "", CANNOT_CHECK},
    {"TuglineToFirstLargeFormAnswer", "tugline", ODD, LargeAnswer(0), false, true, "", "", 0, 0, 1, "",
     CANNOT_CHECK},
    // A classic receiver whose wrapped size reads as the mark sends no more.
    {"RegattaToReceiverThatAnswersOnlyTheMark", "regatta", ODD, CHECKED_MARK, false, true, "", "", 0, 0, 1, "",
     CANNOT_CHECK},
    // The wait is bounded in all, not for each piece of the answer.
    {"TuglineToReceiverThatStopsInsideTheHeldSize", "tugline", ODD, CHECKED_MARK + Count64(5).substr(0, 3), false,
     true, "", "", 0, 0, 1, "", CANNOT_CHECK},
};

class LargeWire : public testing::TestWithParam<WireCase> {};

TEST_P(LargeWire, SenderSpeaksTheFormItsFileNeeds)
{
    const WireCase& c = GetParam();
    TempDir dir;
    SparseFile file(c.size, 7);
    ASSERT_TRUE(file.Write(dir.File(NAME)));
    RawLargeRun run = RunAgainstRawReceiver(c.sender, dir.Path(), Answers(NAME), c.answer, c.closeAfter,
                                            c.large ? 9 : 4, file, c.from, c.large);
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.block, c.large ? CheckedRequest(NAME) : NameBlock(NAME));
    EXPECT_EQ(run.early, c.early) << "bytes before the answer";
    EXPECT_EQ(run.announcement, c.announced);
    EXPECT_EQ(run.body, c.body);
    EXPECT_EQ(run.bodyDiffers, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::string out = c.body > 0 && std::string(c.sender) == "regatta" ? WithoutElapsedLine(run.out) : run.out;
    EXPECT_EQ(TextDiffers(out, Prompts() + Console(c.out)), "");
    EXPECT_EQ(run.err, Console(c.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeWire, testing::ValuesIn(WIRE_CASES), ByLabel());

// The tag takes 16 bytes of the block: with a file of 2 GiB or more a name of
// 239 bytes is the longest, and a longer one is refused before any byte goes
// out, although the senders have connected by then.
TEST(LargeName, LongestNameGoesOutAndALongerOneIsRefused)
{
    TempDir dir;
    std::string longest(LONGEST_NAME, 'n');
    std::string longer(LONGEST_NAME + 1, 'n');
    SparseFile file(TWO_GIB, 9);
    ASSERT_TRUE(file.Write(dir.File(longest)));
    ASSERT_TRUE(file.Write(dir.File(longer)));
    for (const char* sender : {"tugline", "regatta"}) {
        SCOPED_TRACE(sender);
        RawLargeRun sent = RunAgainstRawReceiver(sender, dir.Path(), Answers(longest), CheckedAnswer(TWO_GIB + 1),
                                                 false, 9, file, 0, true);
        EXPECT_EQ(sent.block, CheckedRequest(longest));
        // A receiver that holds more than the file leaves nothing to send.
        EXPECT_EQ(sent.exitCode, 1) << sent.err;

        RawLargeRun refused = RunAgainstRawReceiver(sender, dir.Path(), Answers(longer), CheckedAnswer(0), false, 9,
                                                    file, 0, true);
        ASSERT_TRUE(refused.connected);
        EXPECT_EQ(refused.block, "") << "a byte reached the receiver";
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, Prompts());
        EXPECT_EQ(refused.err, Console(expected::LARGE_NAME_TOO_LONG));
    }
}

// --- The receiver against a raw sender: the exact bytes -----------------------

enum class Block { Large, MisspeltTag, ByteBeforeTag };

struct ReceiverCase {
    const char* label;
    std::string name;
    Block block;
    int64_t stored;          // bytes of the file stored before (-1: none; -2: a symbolic link loop)
    int64_t size;            // the sender's sparse file, of which the stored one is a beginning
    std::string answer;      // wanted, byte for byte; nothing may follow it before the announcement
    std::string announcement; // sent after the answer, then the body and the close
    int64_t body;            // bytes of the file sent from the stored size on
    std::string said;        // the receiver's lines after the name line, UTF-8
    bool ends;               // the end line follows them
    std::string errStart;    // the start of the receiver's standard error, UTF-8
};
void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.label; }

std::string Verdict(int64_t announced, const char* verdict) { return texts::Announced(announced) + verdict; }

const ReceiverCase RECEIVER_CASES[] = {
    {"NothingStored", NAME, Block::Large, -1, 5000, LargeAnswer(0), Count64(5000), 5000,
     Verdict(5000, expected::SUCCESS), true, ""},
    {"ExactlyTwoGiBStored", NAME, Block::Large, TWO_GIB, ODD, LargeAnswer(TWO_GIB), Count64(4097), 4097,
     Verdict(4097, expected::SUCCESS), true, ""},
    {"TailAcrossTheBoundary", NAME, Block::Large, TWO_GIB - MiB, TWO_GIB + MiB, LargeAnswer(TWO_GIB - MiB),
     Count64(2 * MiB), 2 * MiB, Verdict(2 * MiB, expected::SUCCESS), true, ""},
    {"HeldBeyondTheBoundary", NAME, Block::Large, 3 * GiB + 5, 3 * GiB + 10005, LargeAnswer(3 * GiB + 5),
     Count64(10000), 10000, Verdict(10000, expected::SUCCESS), true, ""},
    {"AnnouncementBeyond32Bits", NAME, Block::Large, -1, 3 * GiB, LargeAnswer(0), Count64(3 * GiB), 10,
     Verdict(3 * GiB, expected::FAILURE), true, ""},
    {"NegativeAnnouncement", NAME, Block::Large, 100, 200, LargeAnswer(100), Count64(-(1LL << 40)), 3,
     Verdict(-(1LL << 40), expected::FAILURE), true, ""},
    {"ZeroAnnouncement", NAME, Block::Large, 100, 200, LargeAnswer(100), Count64(0), 0, expected::ZERO, false, ""},
    {"AnnouncementCutShort", NAME, Block::Large, -1, 200, LargeAnswer(0), Count64(5000).substr(0, 5), 0,
     expected::ZERO, false, ""},
    {"LongestName", std::string(LONGEST_NAME, 'n'), Block::Large, -1, 3, LargeAnswer(0), Count64(3), 3,
     Verdict(3, expected::SUCCESS), true, ""},
    {"SymbolicLinkNamesNoFile", "loop", Block::Large, -2, 3, LargeAnswer(0), Count64(3), 3, texts::Announced(3), false,
     expected::FILE_IO_ERROR_START},
    {"MisspeltTagIsClassic", NAME, Block::MisspeltTag, 100, 103, WireCount(100), WireCount(3), 3,
     Verdict(3, expected::SUCCESS), true, ""},
    {"ByteBeforeTheTagIsClassic", NAME, Block::ByteBeforeTag, -1, 3, WireCount(0), WireCount(3), 3,
     Verdict(3, expected::SUCCESS), true, ""},
};

std::string BlockOf(const ReceiverCase& c)
{
    std::string block = LargeRequest(c.name);
    if (c.block == Block::MisspeltTag) block[255] = '5';
    if (c.block == Block::ByteBeforeTag) block[200] = 'x';
    return block;
}

class LargeReceiver : public testing::TestWithParam<ReceiverCase> {};

TEST_P(LargeReceiver, AnswersEachRequestInItsOwnForm)
{
    const ReceiverCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    std::string path = receiver.Dir().File(c.name);
    SparseFile file(c.size, 11);
    if (c.stored >= 0) {
        ASSERT_TRUE(file.WriteBeginning(path, c.stored));
    } else if (c.stored == -2) {
        ASSERT_EQ(symlink(c.name.c_str(), path.c_str()), 0);
    }

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    peer.Send(BlockOf(c));
    EXPECT_EQ(peer.Receive(c.answer.size()), c.answer);
    EXPECT_EQ(peer.Receive(1, 300), "") << "more than the answer before the announcement";
    int64_t from = std::max<int64_t>(c.stored, 0);
    peer.Send(c.announcement + file.At(from, (size_t)c.body));
    peer.ShutdownWrite();
    EXPECT_TRUE(peer.SeesClose());

    // The next connection is served: this one is over.
    Peer next;
    ASSERT_TRUE(next.Connected());
    int nextPort = next.LocalPort();
    EXPECT_EQ(Transfer(next, "next", 3, "abc"), WireCount(0));
    ASSERT_TRUE(receiver.WaitForText(expected::END_PREFIX, c.ends ? 2 : 1));
    std::string said = Accepted(port, c.name) + Console(c.said) + (c.ends ? ConsoleFormat(expected::END, port) : "");
    std::string served = Accepted(nextPort, "next") + Console(texts::Announced(3)) + Console(expected::SUCCESS) +
                         ConsoleFormat(expected::END, nextPort);
    EXPECT_EQ(receiver.Out(), said + served);
    if (c.errStart.empty()) {
        EXPECT_EQ(receiver.Err(), "");
    } else {
        EXPECT_TRUE(IsPerrorLine(receiver.Err(), Console(c.errStart))) << receiver.Err();
    }
    if (c.stored == -2) return;
    if (c.stored == -1 && c.body == 0) {
        EXPECT_FALSE(FileExists(path));
        return;
    }
    EXPECT_EQ(file.Differs(path, std::max<int64_t>(from - 4096, 0), from + c.body), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeReceiver, testing::ValuesIn(RECEIVER_CASES), ByLabel());

// --- The real programs across the boundary --------------------------------------

struct EndToEndCase {
    const char* label;
    const char* sender;
    int64_t size;     // of the sparse source
    int64_t stored;   // the receiver's sparse beginning of it
    std::string out;  // the sender's lines after the prompts, UTF-8
    std::string said; // the receiver's lines after the name line, UTF-8
    bool ends;        // the end line follows them
    int64_t after;    // the stored size afterwards
    std::string err = ""; // the sender's standard error, UTF-8
};
void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.label; }

const EndToEndCase END_TO_END_CASES[] = {
    {"TuglineJustBelowTwoGiB", "tugline", JUST_BELOW, JUST_BELOW - 10000, DotsFor(10000) + texts::ResumeDone(10000),
     Verdict(10000, expected::SUCCESS), true, JUST_BELOW},
    {"TuglineExactlyTwoGiB", "tugline", TWO_GIB, TWO_GIB - 5000, DotsFor(5000) + texts::ResumeDone(5000),
     Verdict(5000, expected::SUCCESS), true, TWO_GIB},
    {"TuglineTailAcrossTheBoundary", "tugline", TWO_GIB + MiB, TWO_GIB - MiB,
     DotsFor(2 * MiB) + texts::ResumeDone(2 * MiB), Verdict(2 * MiB, expected::SUCCESS), true, TWO_GIB + MiB},
    {"TuglineHeldBeyondTheBoundary", "tugline", 3 * GiB + MiB + 7, 3 * GiB,
     DotsFor(MiB + 7) + texts::ResumeDone(MiB + 7), Verdict(MiB + 7, expected::SUCCESS), true, 3 * GiB + MiB + 7},
    {"TuglineWholeFileHeld", "tugline", ODD, ODD, expected::ALREADY, expected::ZERO, false, ODD},
    // A classic regatta announces before it learns what is held.
    {"RegattaJustBelowTwoGiB", "regatta", JUST_BELOW, JUST_BELOW - 10000, texts::HoldsSome(JUST_BELOW - 10000),
     Verdict(JUST_BELOW, expected::FAILURE), true, JUST_BELOW - 10000},
    {"RegattaTowardATailAcrossTheBoundary", "regatta", TWO_GIB + MiB, TWO_GIB - MiB,
     texts::HoldsSome(TWO_GIB - MiB), expected::ZERO, false, TWO_GIB - MiB},
    // Held bytes beyond the file's end are no beginning of it, and the
    // receiver is told so.
    {"RegattaTowardMoreThanTwoGiBHeld", "regatta", 3 * GiB, 3 * GiB + 5, "", expected::BEGINNING_DIFFERS, false,
     3 * GiB + 5, texts::HeldLonger(3 * GiB + 5)},
};

class LargeEndToEnd : public testing::TestWithParam<EndToEndCase> {};

TEST_P(LargeEndToEnd, StoredFileEndsAsTheSendersAndEachSideSaysSo)
{
    const EndToEndCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TempDir senderDir;
    // The stored beginning runs past the source when more is held than it has.
    SparseFile file(std::max(c.size, c.stored), 13);
    SparseFile source(c.size, 13);
    ASSERT_TRUE(source.Write(senderDir.File(NAME)));
    ASSERT_TRUE(file.WriteBeginning(receiver.Dir().File(NAME), c.stored));

    Outcome sent = RunToEnd({LinuxProgram(c.sender)}, senderDir.Path(), Answers(NAME), WAIT_MS);
    // regatta meets held bytes in every case here: its refusal.
    EXPECT_EQ(sent.exitCode, std::string(c.sender) == "regatta" ? 1 : 0) << sent.err;
    EXPECT_EQ(TextDiffers(sent.out, Prompts() + Console(c.out)), "");
    EXPECT_EQ(sent.err, Console(c.err));
    ASSERT_TRUE(receiver.WaitForText(c.ends ? std::string(expected::END_PREFIX) : c.said));
    std::string said = Console(expected::NAME_START) + NAME + "\n" + Console(c.said);
    std::string out = receiver.Out();
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_EQ(file.Differs(receiver.Dir().File(NAME), std::max<int64_t>(c.stored - 4096, 0), c.after), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeEndToEnd, testing::ValuesIn(END_TO_END_CASES), ByLabel());

// tugline killed once the stored file is past 2 GiB, then run again: the
// stored file is a beginning of the source throughout, and ends identical to
// it. The two programs run in turns (see StepUntilStored), so the cut comes
// where it is put whatever the load.
TEST(LargeInterruption, TuglineKilledBeyondTwoGiBIsCompletedByTheNextRun)
{
    if (!ShrinkSocketBuffers()) GTEST_SKIP() << NO_SMALL_BUFFERS;
    const int64_t size = TWO_GIB + 32 * MiB;
    const int64_t stored = TWO_GIB - 16 * MiB;
    const int64_t cut = TWO_GIB + 8 * MiB;
    SparseFile source(size, 17);
    TempDir senderDir;
    ASSERT_TRUE(source.Write(senderDir.File(NAME)));
    TempDir receiverDir;
    std::string path = receiverDir.File(NAME);
    ASSERT_TRUE(source.WriteBeginning(path, stored));
    Process receiver({LinuxProgram("moorage")}, receiverDir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));
    OutputTail said(receiver.Pid(), 1);

    ASSERT_TRUE(receiver.Stop());
    Process first({LinuxProgram("tugline")}, senderDir.Path());
    first.Write(Answers(NAME));
    first.CloseInput();
    ASSERT_TRUE(StepUntilStored(first, receiver, path, cut, 60000)) << "the body never passed " << cut;
    int64_t read = ReadOffset(first.Pid(), senderDir.File(NAME));
    printf("stopped at %lld bytes stored, %lld read by tugline\n", (long long)FileSize(path), (long long)read);
    ASSERT_GE(read, cut) << "tugline does not hold the source open";
    ASSERT_LT(read, size) << "tugline had read the whole source before it was killed";
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(WAIT_MS), 128 + SIGKILL);
    receiver.Continue();
    ASSERT_TRUE(said.WaitFor(Console(expected::END_START), 60000));
    std::string verdict = said.Take();
    EXPECT_NE(verdict.find(Console(texts::Announced(size - stored) + expected::FAILURE)), std::string::npos)
        << verdict;
    int64_t held = FileSize(path);
    EXPECT_GE(held, cut);
    EXPECT_LT(held, size);
    EXPECT_EQ(source.Differs(path, stored - 4096, held), "") << "no beginning of the source";

    Outcome second = RunToEnd({LinuxProgram("tugline")}, senderDir.Path(), Answers(NAME), 60000);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(TextDiffers(second.out, Prompts() + DotsFor(size - held) + Console(texts::ResumeDone(size - held))),
              "");
    ASSERT_TRUE(said.WaitFor(Console(expected::END_START), 60000));
    EXPECT_NE(said.Take().find(Console(texts::Announced(size - held) + expected::SUCCESS)), std::string::npos);
    EXPECT_EQ(source.Differs(path, 0, size), "");
}

// --- The large form's largest size ---------------------------------------------

// A stored file just short of the largest size a large count holds (a hole
// on tmpfs, which allows such a size): the receiver takes the whole chunks
// that fit, says in the large form's own words that it takes no more, and
// the file never passes that size.
TEST(LargeLimit, BodyThatWouldPassTheLargestSizeStopsBeforeIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "a disk of limited size needs root (mount namespace and tmpfs)";
    TempDir dir;
    SmallDisk disk(dir.Path(), 16 * MiB);
    ASSERT_TRUE(disk.Mounted());
    const int64_t held = INT64_MAX - 5000;
    const std::string path = dir.File(NAME);
    WriteFile(path, "HEAD");
    ASSERT_EQ(truncate(path.c_str(), (off_t)held), 0) << strerror(errno);
    Process receiver({LinuxProgram("moorage")}, dir.Path());
    ASSERT_TRUE(WaitForListen(9000, 10000));

    const std::string body = RandomBytes(10000, 47);
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    ASSERT_TRUE(peer.Send(LargeRequest(NAME)));
    ASSERT_EQ(peer.Receive(12), LargeAnswer(held));
    ASSERT_TRUE(peer.Send(Count64(10000) + body));
    peer.ShutdownWrite();
    ASSERT_TRUE(receiver.WaitForStdout(Console(expected::END_PREFIX), 10000));

    EXPECT_EQ(FileSize(path), held + 4096);
    std::string appended(4096, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, appended.data(), appended.size(), (off_t)held), 4096);
    close(fd);
    EXPECT_TRUE(appended == body.substr(0, 4096)) << "not the body's first chunk";
    EXPECT_EQ(WithoutCR(receiver.Stdout()), Accepted(port, NAME) + Console(texts::Announced(10000)) +
                                                Console(expected::LARGE_BODY_AT_LIMIT) +
                                                Console(expected::FAILURE) + ConsoleFormat(expected::END, port));
}

} // namespace

// A file of 4 GiB resumed behind a held part that crosses 2 GiB: the check
// reads the held part on both sides and sends the tail only behind the
// file's own beginning; behind another file's beginning (the pieces of
// another sparse file) nothing is sent and nothing appended.
TEST(LargeCheck, FourGiBResumeAcrossTwoGiBGoesOnlyBehindItsOwnBeginning)
{
    const int64_t size = 4 * GiB + 4097;
    const int64_t held = 4 * GiB - MiB;
    SparseFile source(size, 61);
    TempDir senderDir;
    ASSERT_TRUE(source.Write(senderDir.File(NAME)));
    struct Case {
        const char* label;
        uint32_t storedSeed;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"its own beginning", 61, 0, DotsFor(size - held) + texts::ResumeDone(size - held), ""},
        {"another file's beginning", 67, 1, "", expected::BEGINNING_NOT_OURS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunningReceiver receiver;
        ASSERT_TRUE(receiver.Listening());
        SparseFile stored(size, c.storedSeed);
        ASSERT_TRUE(stored.WriteBeginning(receiver.Dir().File(NAME), held));
        // Each side reads its 4 GiB held part, holes that the kernel fills
        // with zeros page by page: 12 s of system time a side here, more
        // than the usual wait on two busy cores.
        Outcome sent = RunToEnd({LinuxProgram("tugline")}, senderDir.Path(), Answers(NAME), 120000);
        EXPECT_EQ(sent.exitCode, c.exitCode) << sent.err;
        EXPECT_EQ(TextDiffers(sent.out, Prompts() + Console(c.out)), "");
        EXPECT_EQ(sent.err, Console(c.err));
        const SparseFile& after = c.exitCode == 0 ? source : stored;
        EXPECT_EQ(after.Differs(receiver.Dir().File(NAME), 0, c.exitCode == 0 ? size : held), "");
    }
}
