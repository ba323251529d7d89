#include "sender_connection.h"

#include "console.h"
#include "connection_end.h"
#include "console_input.h"
#include "socket_io.h"
#include "texts.h"

#include <cstdlib>
#include <cstring>

SenderConnection::SenderConnection()
{
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) exit(1);
    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) FatalSocketError("socket()");

    char ip[20];
    PrintNow(TEXT_ADDRESS_PROMPT);
    ReadAddress(ip);
    PrintNow(TEXT_PORT_PROMPT);
    int port = ReadPort();

    SetAddress(serverAddr, ip, port);

    result = connect(sock, (sockaddr*)&serverAddr, sizeof serverAddr);
    if (result == SOCKET_ERROR) FatalSocketError("connect()");
}

SenderConnection::~SenderConnection()
{
    closesocket(sock);
    WSACleanup();
}

FILE* SenderConnection::OpenNamedFile(char* name, int64_t& size)
{
    memset(name, 0, NAME_BLOCK_SIZE);
    PrintNow(TEXT_FILE_PROMPT);
    ReadFileName(name);
    FILE* file = OpenLocalFile(name, size);
    ChooseForm(name, size);
    return file;
}

void SenderConnection::SendNameBlock(const char* name)
{
    result = SendExact(sock, name, NAME_BLOCK_SIZE, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

void SenderConnection::ChooseForm(char* name, int64_t size)
{
    large = NeedsLargeForm(size);
    if (!large) return;
    if (strlen(name) > (size_t)LARGE_NAME_MAX_LENGTH) Refuse(EXIT_REFUSED, TEXT_LARGE_NAME_TOO_LONG);
    MarkLargeRequest(name);
}

int64_t SenderConnection::ReceiveHeldSize()
{
    int64_t held = 0;
    result = ReceiveCount(sock, held, CLASSIC_COUNT, NO_TIME_LIMIT);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    FlushOutput();
    if (result < CLASSIC_COUNT.size) NoHeldSize();
    if (large) held = ReceiveLargeHeldSize(held);
    if (held < 0) Refuse(-1, TEXT_BAD_HELD_SIZE, held);
    return held;
}

// The four bytes decide, as they lie: the mark, or a classic receiver's
// answer. After the mark the held size comes at once from our receiver; a
// classic one whose held size reads as the mark sends no more and waits, so
// the wait is bounded and its end refuses the receiver as classic.
int64_t SenderConnection::ReceiveLargeHeldSize(int64_t classic)
{
    if (memcmp(&classic, LARGE_MARK, LARGE_MARK_SIZE) != 0) NotLarge();
    int64_t held = 0;
    result = ReceiveCount(sock, held, LARGE_COUNT, LARGE_HELD_WAIT_MS);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    if (result == TIMED_OUT) NotLarge();
    if (result < LARGE_COUNT.size) NoHeldSize();
    return held;
}

void SenderConnection::NotLarge()
{
    closesocket(sock);
    Refuse(EXIT_REFUSED, TEXT_RECEIVER_NOT_LARGE);
}

void SenderConnection::NoHeldSize()
{
    Refuse(-1, TEXT_NO_HELD_SIZE);
}

void SenderConnection::SendAnnouncedSize(int64_t count)
{
    result = SendCount(sock, count, CountFormOf(large));
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

int64_t SenderConnection::CountMax() const
{
    return CountFormOf(large).max;
}

bool SenderConnection::SendSome(FilePieces& pieces, int& sent, int count)
{
    result = pieces.Send(sock, sent, count);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        return false;
    }
    sent += result;
    return true;
}

bool SenderConnection::ReceiverTookBody()
{
    // The progress is out before the wait.
    FlushOutput();
    // A receiver whose end has come already gave up on the body: there is
    // nothing to wait for.
    if (!PeerHasEnded(sock)) {
        if (!EndSending()) return false;
        if (PeerEndedAfterUs(sock)) return true;
    }
    PrintError(TEXT_NOT_TAKEN);
    return false;
}

// Ends the sending side and reads up to the receiver's end. False, after the
// failed call's line and the line that the body was not taken, when a call
// fails; and, after its own line, when bytes came: no receiver of ours nor a
// classic one sends any after the held size, so what this one did with the
// body cannot be known, on either build.
bool SenderConnection::EndSending()
{
    result = shutdown(sock, SD_SEND);
    if (result == SOCKET_ERROR) return NotTaken("shutdown()");
    char rest[64];
    bool unasked = false;
    do {
        result = (int)recv(sock, rest, sizeof rest, 0);
        if (result > 0) unasked = true;
    } while (result > 0);
    if (result == SOCKET_ERROR) return NotTaken("recv()");
    if (unasked) PrintError(TEXT_UNASKED_BYTES);
    return !unasked;
}

bool SenderConnection::NotTaken(const char* callName)
{
    ShowSocketError(callName);
    PrintError(TEXT_NOT_TAKEN);
    return false;
}
