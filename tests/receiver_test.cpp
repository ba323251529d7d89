// The receiver, driven by raw socket peers that speak exact bytes.
#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

const char* const ACCEPT = "\n파일을 보내려는 클라이언트가 접속: IP 주소=127.0.0.1, 포트 번호=%d\n";
const char* const NAME = "클라이언트가 보내려는 파일 : %s\n";
const char* const ANNOUNCED = "-> 받을 데이터 크기: %d\n";
const char* const SUCCESS = "파일을 모두 다운로드 하였음!\n";
const char* const FAILURE = "파일이 전송 실패됨(중간 페킷 누락)\n";
const char* const END = "파일 받기 종료: IP 주소=127.0.0.1, 포트 번호=%d\n";

// One whole connection: name block, announced size, body, close. Returns the
// held size the receiver answered with (as 4 raw bytes).
std::string Transfer(const std::string& name, int32_t announced, const std::string& body)
{
    Peer peer;
    EXPECT_TRUE(peer.Connected());
    peer.Send(NameBlock(name));
    std::string held = peer.Receive(4);
    peer.Send(WireCount(announced) + body);
    peer.Close();
    return held;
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
    ASSERT_TRUE(receiver.WaitForText("파일 받기 종료"));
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
    ASSERT_TRUE(receiver.WaitForText("파일 받기 종료"));
    EXPECT_EQ(ReadFile(receiver.Dir().File("photo")), body);
    EXPECT_NE(receiver.Out().find(Console(SUCCESS)), std::string::npos);
}

TEST(Receiver, BodyShorterOrLongerThanAnnouncedIsKeptAndReportedAsFailure)
{
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    Transfer("short", 5000, RandomBytes(3000, 3));
    ASSERT_TRUE(receiver.WaitForText("파일 받기 종료"));
    Transfer("long", 5000, RandomBytes(7000, 4));
    ASSERT_TRUE(receiver.WaitForText("파일 받기 종료", 2));
    EXPECT_EQ(FileSize(receiver.Dir().File("short")), 3000);
    EXPECT_EQ(FileSize(receiver.Dir().File("long")), 7000);
    EXPECT_EQ(Occurrences(receiver.Out(), Console(FAILURE)), 2);
}
