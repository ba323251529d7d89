// The receiver's transfers, driven by raw socket peers that speak exact bytes:
// held sizes, announced sizes, the zero announcement, fields in pieces.
#include "expected_texts.h"
#include "harness.h"
#include "receiver_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace harness;
using namespace expected;
using namespace receivers;

// Starts a fresh receiver in each test and plays the sender's part by hand: the name block goes
// out, the four-byte held size comes back, then the announced size and the body follow until the
// connection closes. The receiver runs as a process of its own, so a test waits for its end line,
// or for the zero message, before it looks at the stored file or the output. Three parameterized
// suites vary the sizes, the announcement's bytes and the size of the writes. Most outputs are
// compared whole, which is why the peer's local port is kept.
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
    // The close is what ends the body: the receiver reads to the end of the stream and does not
    // stop at the announced size.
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
    // The announcement counts the bytes still to come, not the whole file: 100 of 900 are held, so
    // 800 are announced.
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
    // The first transfer's end line is already in the output, so the wait asks for a second one;
    // otherwise it could return before "long" is stored.
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 2));
    EXPECT_EQ(FileSize(receiver.Dir().File("short")), 3000);
    EXPECT_EQ(FileSize(receiver.Dir().File("long")), 7000);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(FAILURE)), 2);
}

// --- Bodies: held size, announced size and the bytes that follow ------------

struct BodyCase {
    const char* label;
    int held;      // bytes of the name stored before the connection (-1: no file)
    // Kept apart from body so that a row can make the two disagree, and signed so that it can go
    // below zero.
    int32_t announced;
    int body;      // bytes sent after the announcement
    // SUCCESS stands only in rows where announced equals body.
    const char* verdict;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing row would be shown as
// raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.label; }

class ReceiverBody : public testing::TestWithParam<BodyCase> {};

TEST_P(ReceiverBody, AppendsEveryByteAndJudgesByTheAnnouncedSize)
{
    const BodyCase& c = GetParam();
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    // A missing file (-1) is answered with a held size of 0.
    int before = std::max(c.held, 0);
    // One run of bytes covers both the stored beginning and the part sent, so the final file must
    // equal it whole. ResumedShorter has 200 + 4096 = 4296 bytes, of which the last 4096 are sent.
    std::string bytes = RandomBytes((size_t)(before + c.body), 5);
    std::string path = receiver.Dir().File("file.bin");
    if (c.held >= 0) WriteFile(path, bytes.substr(0, (size_t)before));

    Peer peer;
    ASSERT_TRUE(peer.Connected());
    int port = peer.LocalPort();
    EXPECT_EQ(Transfer(peer, "file.bin", c.announced, bytes.substr((size_t)before)), WireCount(before));
    ASSERT_TRUE(receiver.WaitForText(END_PREFIX));

    // Where nothing is held and nothing is sent, the expected content is empty, but the file must
    // still be created.
    EXPECT_TRUE(FileExists(path));
    // Compared inside EXPECT_TRUE so that a failure reports a size instead of dumping binary
    // content.
    EXPECT_TRUE(ReadFile(path) == bytes) << "stored " << FileSize(path) << " bytes";
    EXPECT_EQ(receiver.Out(), Accepted(port, "file.bin") + Served(port, c.announced, c.verdict));
    EXPECT_EQ(receiver.Err(), "");
}

// The sizes lie on and just past multiples of 4096, with and without held bytes. A negative
// announcement still gets a verdict and an end line, unlike the zero announcement below.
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
    // Raw bytes rather than a number, so that a row can stop inside the count or send more after
    // it.
    std::string announcement; // the bytes sent where the announced size goes
    // Needed for the cut counts: with the connection left open, the receiver would go on waiting
    // for the missing bytes.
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
    // The held size is told before the announcement arrives, so even a request that is then
    // ignored gets this answer.
    EXPECT_EQ(peer.Receive(4), WireCount(std::max(c.held, 0)));
    peer.Send(c.announcement);
    // Ends only the sending direction, so the peer can still watch for the receiver's own close.
    if (c.closeAfter) peer.ShutdownWrite();
    // No line break follows the message, and it is in the output file at once.
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_TRUE(receiver.Proc().Running());

    // This is the third connection but only the second end line, because an ignored request prints
    // none. It also shows that the receiver still serves.
    std::string next = NextTransfer(receiver, 2);
    // The next accept line's own line break ends the message's line.
    EXPECT_EQ(receiver.Out(), earlier + Accepted(port, "photo") + Console(ZERO) + next);
    EXPECT_EQ(receiver.Err(), "");
    EXPECT_EQ(FileExists(path), c.held >= 0);
    if (c.held >= 0) {
        EXPECT_TRUE(ReadFile(path) == stored);
    }
}

// The CutAt rows send 0 to 3 of the count's four bytes; ZeroThenBytes checks that bytes after a
// zero are not stored.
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
        // Leaving this block destroys the peer and so closes the connection before any byte of the
        // name is sent; the port is declared outside to outlive it.
        Peer peer;
        ASSERT_TRUE(peer.Connected());
        port = peer.LocalPort();
    }
    ASSERT_TRUE(receiver.WaitForText(ZERO));
    std::string next = NextTransfer(receiver);
    EXPECT_EQ(receiver.Out(), Accepted(port, "") + Console(ZERO) + next);
    EXPECT_EQ(receiver.Err(), "");
    // The empty name must leave nothing behind: only the following transfer's file is in the
    // directory.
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
    // Everything goes out without waiting for the held size, so the receiver must take each field
    // by its exact length and leave the rest for the next one. With pieces of 1, the count alone
    // takes four writes.
    ASSERT_TRUE(peer.SendInPieces(NameBlock("pieces.bin") + WireCount(c.body) + body, c.piece));
    // Read before the close, since closing a socket with unread data can send a reset and cost the
    // receiver the end of the body.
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
                             // The name uses the piece size alone, so two rows with the same piece
                             // would clash.
                             return "Piece" + std::to_string(row.param.piece);
                         });
