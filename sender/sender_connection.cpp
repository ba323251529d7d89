#include "sender_connection.h"

#include "connection.h"
#include "console.h"
#include "console_input.h"
#include "socket_io.h"
#include "texts.h"

#include <cstdlib>
#include <cstring>

int ChunksSent(int sent, int count)
{
    return sent == count ? (count + CHUNK_SIZE - 1) / CHUNK_SIZE : sent / CHUNK_SIZE;
}

SenderConnection::SenderConnection()
{
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) exit(EXIT_REFUSED);
    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) FatalSocketError("socket()");

    char ip[ADDRESS_SIZE];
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

void SenderConnection::OpenNamedFile()
{
    memset(name, 0, sizeof name);
    PrintNow(TEXT_FILE_PROMPT);
    ReadFileName(name);
    file = OpenLocalFile(name, fileSize);
    ChooseForm();
}

void SenderConnection::SendNameBlock()
{
    result = SendExact(sock, name, NAME_BLOCK_SIZE, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

void SenderConnection::ChooseForm()
{
    large = NeedsLargeForm(fileSize);
    if (!large) return;
    if (strlen(name) > (size_t)LARGE_NAME_MAX_LENGTH) Refuse(EXIT_REFUSED, TEXT_LARGE_NAME_TOO_LONG);
    MarkLargeRequest(name);
}

void SenderConnection::ReceiveOffset()
{
    held = 0;
    result = ReceiveCount(sock, held, CLASSIC_COUNT, NO_TIME_LIMIT);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    FlushOutput();
    if (result < CLASSIC_COUNT.size) Refuse(EXIT_SOCKET_ERROR, TEXT_NO_HELD_SIZE);
    if (large) ReceiveLargeHeldSize();
    if (held < 0) Refuse(EXIT_SOCKET_ERROR, TEXT_BAD_HELD_SIZE, held);
}

// The four bytes in held decide, as they lie: the mark, or a classic
// receiver's answer. After the mark the held size comes at once from our
// receiver; a classic one whose held size reads as the mark sends no more and
// waits, so the wait is bounded and its end refuses the receiver as classic.
void SenderConnection::ReceiveLargeHeldSize()
{
    bool marked = memcmp(&held, LARGE_MARK, LARGE_MARK_SIZE) == 0;
    if (marked) {
        result = ReceiveCount(sock, held, LARGE_COUNT, LARGE_HELD_WAIT_MS);
        if (result == SOCKET_ERROR) FatalSocketError("recv()");
    }
    if (!marked || result == TIMED_OUT) {
        closesocket(sock);
        Refuse(EXIT_REFUSED, TEXT_RECEIVER_NOT_LARGE);
    }
    if (result < LARGE_COUNT.size) Refuse(EXIT_SOCKET_ERROR, TEXT_NO_HELD_SIZE);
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

// Hands bytes [sent, count) of the piece in buf to one send and counts what
// it took. False, after the "send()" line, when the send fails.
bool SenderConnection::SendSome(int& sent, int count)
{
    result = (int)send(sock, buf + sent, count - sent, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        return false;
    }
    sent += result;
    return true;
}

// The end of a body whose reads all went out, sent bytes in all: its exit
// code, after the line that says why it broke off.
int SenderConnection::BodyEnd(int64_t sent, int64_t announced)
{
    if (sent != announced) {
        ShowBodyShortfall(file, TEXT_FILE_CHANGED);
        return EXIT_BROKEN_OFF;
    }
    // An empty file has no body to be taken: the receiver ignores its
    // announcement and closes.
    if (announced > 0 && !ReceiverTookBody()) return EXIT_BROKEN_OFF;
    return EXIT_DONE;
}

// True when the receiver closed after it met the body's end; false, after the
// line that says so, when its end came first or was a reset, or a call
// failed (after that call's line); and, after its own line, when bytes came:
// no receiver of ours nor a classic one sends any after the held size, so
// what this one did with the body cannot be known, on either build.
bool SenderConnection::ReceiverTookBody()
{
    // The progress is out before the wait.
    FlushOutput();
    // A receiver whose end has come already gave up on the body: there is
    // nothing to wait for.
    if (!PeerHasEnded(sock)) {
        bool unasked = false;
        const char* failed = EndSending(unasked);
        if (failed != nullptr) {
            ShowSocketError(failed);
        } else if (unasked) {
            PrintError(TEXT_UNASKED_BYTES);
            return false;
        } else if (PeerEndedAfterUs(sock)) {
            return true;
        }
    }
    PrintError(TEXT_NOT_TAKEN);
    return false;
}

// Ends the sending side and reads up to the receiver's end, noting whether
// any bytes came. Returns the name of the call that failed, null when none
// did.
const char* SenderConnection::EndSending(bool& unasked)
{
    result = shutdown(sock, SD_SEND);
    if (result == SOCKET_ERROR) return "shutdown()";
    char rest[64];
    do {
        result = (int)recv(sock, rest, sizeof rest, 0);
        if (result > 0) unasked = true;
    } while (result > 0);
    if (result == SOCKET_ERROR) return "recv()";
    return nullptr;
}
