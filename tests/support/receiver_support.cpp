/*
 * Opens peers to the receiver under test, drives connections through them and builds the console
 * text the receiver must print for each. NextTransfer joins the two: it sends a small file, waits
 * for the end line, checks the stored bytes and returns the expected lines.
 */
#include "receiver_support.h"

#include "expected_texts.h"

namespace receivers {

using namespace harness;
using namespace expected;

std::string Accepted(int port, const std::string& name)
{
    return ConsoleFormat(ACCEPT, port) + Console(NAME_START) + name + "\n";
}

std::string Served(int port, int32_t announced, const char* verdict)
{
    return ConsoleFormat(ANNOUNCED, announced) + Console(verdict) + ConsoleFormat(END, port);
}

std::string Transfer(const std::string& name, int32_t announced, const std::string& body)
{
    Peer peer;
    EXPECT_TRUE(peer.Connected());
    return harness::Transfer(peer, name, announced, body);
}

std::string NextTransfer(const RunningReceiver& receiver, int endLines, const std::string& name)
{
    Peer peer;
    EXPECT_TRUE(peer.Connected());
    // Asked before the transfer, which closes the peer and leaves no socket to ask.
    int port = peer.LocalPort();
    EXPECT_EQ(harness::Transfer(peer, name, 3, "abc"), WireCount(0));
    EXPECT_TRUE(receiver.WaitForText(END_PREFIX, endLines));
    EXPECT_EQ(ReadFile(receiver.Dir().File(name)), "abc");
    return Accepted(port, name) + Served(port, 3, SUCCESS);
}

void ExpectClosedWithoutAnswer(Peer& peer)
{
    EXPECT_EQ(peer.Receive(4), "");
    EXPECT_TRUE(peer.SeesClose());
}

} // namespace receivers
