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

SenderConnection::SenderConnection(bool checkAlways) : verify(checkAlways)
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
    checked = verify || NeedsLargeForm(fileSize);
    if (!checked) return;
    if (strlen(name) > (size_t)LARGE_NAME_MAX_LENGTH) {
        Refuse(EXIT_REFUSED, NeedsLargeForm(fileSize) ? TEXT_LARGE_NAME_TOO_LONG : TEXT_CHECKED_NAME_TOO_LONG);
    }
    MarkRequest(name, CHECKED_TAG);
}

void SenderConnection::ReceiveOffset()
{
    held = 0;
    result = ReceiveCount(sock, held, CLASSIC_COUNT, NO_TIME_LIMIT);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    FlushOutput();
    if (result < CLASSIC_COUNT.size) Refuse(EXIT_SOCKET_ERROR, TEXT_NO_HELD_SIZE);
    if (checked) ReceiveCheckedAnswer();
    if (held < 0) Refuse(EXIT_SOCKET_ERROR, TEXT_BAD_HELD_SIZE, held);
}

namespace {

// The line and the exit code for a receiver's state other than STORE_OK:
// what it cannot store is refused (running again changes nothing until
// someone acts there); a full disk or a failed write breaks off (running
// again goes on once there is room). A byte that is no state is an answer
// that cannot be used.
struct StateOutcome {
    // Null for a byte that is no state (TEXT_BAD_STATE shows it).
    const char* text;
    int code;
};

StateOutcome OutcomeOf(unsigned char state, int noStateCode)
{
    switch (state) {
    case STORE_NAMES_NO_FILE:
        return {TEXT_STORE_NAMES_NO_FILE, EXIT_REFUSED};
    case STORE_DOES_NOT_OPEN:
        return {TEXT_STORE_DOES_NOT_OPEN, EXIT_REFUSED};
    case STORE_AT_LARGEST:
        return {TEXT_STORE_AT_LARGEST, EXIT_REFUSED};
    case STORE_DISK_FULL:
        return {TEXT_STORE_DISK_FULL, EXIT_BROKEN_OFF};
    case STORE_WRITE_FAILED:
        return {TEXT_STORE_WRITE_FAILED, EXIT_BROKEN_OFF};
    default:
        return {nullptr, noStateCode};
    }
}

// Prints the line of a state other than STORE_OK; returns its code.
int ShowState(unsigned char state, int noStateCode)
{
    StateOutcome outcome = OutcomeOf(state, noStateCode);
    if (outcome.text != nullptr) {
        PrintError("%s", outcome.text);
    } else {
        PrintError(TEXT_BAD_STATE, (int)state);
    }
    return outcome.code;
}

} // namespace

// The four bytes in held decide, as they lie: the mark, or the answer of a
// receiver that cannot check. After the mark the rest comes at once from our
// receiver; a classic one whose held size reads as the mark sends no more and
// waits, so the wait is bounded and its end refuses the receiver.
void SenderConnection::ReceiveCheckedAnswer()
{
    char rest[CHECKED_ANSWER_SIZE - LARGE_MARK_SIZE];
    bool marked = memcmp(&held, CHECKED_MARK, LARGE_MARK_SIZE) == 0;
    if (marked) {
        result = ReceiveExactWithin(sock, rest, (int)sizeof rest, LARGE_HELD_WAIT_MS);
        if (result == SOCKET_ERROR) FatalSocketError("recv()");
    }
    if (!marked || result == TIMED_OUT) {
        closesocket(sock);
        Refuse(EXIT_REFUSED, TEXT_RECEIVER_CANNOT_CHECK);
    }
    if (result < (int)sizeof rest) Refuse(EXIT_SOCKET_ERROR, TEXT_NO_HELD_SIZE);
    memcpy(&held, rest, sizeof(LargeCount));
    unsigned char state = (unsigned char)rest[sizeof(LargeCount)];
    if (state != STORE_OK) {
        closesocket(sock);
        exit(ShowState(state, EXIT_SOCKET_ERROR));
    }
}

SenderConnection::Beginning SenderConnection::CheckBeginning()
{
    outgoing.Start();
    bool holdsMore = held > fileSize;
    int64_t digested = holdsMore ? 0 : outgoing.AddFrom(file, held, buf, sizeof buf);
    if (ferror(file) != 0) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        exit(EXIT_REFUSED);
    }
    char theirs[DIGEST_SIZE];
    result = ReceiveExact(sock, theirs, DIGEST_SIZE, 0);
    if (result == SOCKET_ERROR) FatalSocketError("recv()");
    if (result < DIGEST_SIZE) Refuse(EXIT_SOCKET_ERROR, TEXT_NO_DIGEST);
    char ours[DIGEST_SIZE];
    outgoing.Value(ours);
    // A file shorter than the held bytes, now, begins with no such beginning.
    bool agrees = !holdsMore && digested == held && memcmp(ours, theirs, DIGEST_SIZE) == 0;
    char verdict = agrees ? PREFIX_AGREES : PREFIX_DIFFERS;
    result = SendExact(sock, &verdict, 1, 0);
    if (result == SOCKET_ERROR) FatalSocketError("send()");
    if (holdsMore) return HOLDS_MORE;
    return agrees ? BEGINS_FILE : OTHER_BEGINNING;
}

void SenderConnection::SendAnnouncedSize(int64_t count)
{
    result = SendCount(sock, count, CountFormOf(checked));
    if (result == SOCKET_ERROR) FatalSocketError("send()");
}

int64_t SenderConnection::CountMax() const
{
    return CountFormOf(checked).max;
}

// Hands bytes [done, count) of the piece in buf to one send and counts what
// it took. False, after the "send()" line, when the send fails.
bool SenderConnection::SendSome(int& done, int count)
{
    result = (int)send(sock, buf + done, count - done, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        return false;
    }
    done += result;
    return true;
}

// A body whose send failed: its exit code. In the checked form the receiver
// that gave up on the body has sent its reason before its close; it is read
// when it came.
int SenderConnection::BrokenOff()
{
    if (!checked) return EXIT_BROKEN_OFF;
    char receipt[RECEIPT_SIZE];
    int got = 0;
    bool unasked = false;
    EndSending(receipt, got, unasked);
    unsigned char state = got == RECEIPT_SIZE ? (unsigned char)receipt[0] : (unsigned char)STORE_OK;
    if (state != STORE_OK) return ShowState(state, EXIT_BROKEN_OFF);
    return EXIT_BROKEN_OFF;
}

// The end of a body whose reads all went out, bytes in all: its exit code,
// after the line that says why it broke off.
int SenderConnection::BodyEnd(int64_t bytes, int64_t announced)
{
    if (bytes != announced) {
        ShowBodyShortfall(file, TEXT_FILE_CHANGED);
        return EXIT_BROKEN_OFF;
    }
    // An empty file has no body to be taken: the receiver ignores its
    // announcement and closes.
    if (announced == 0) return EXIT_DONE;
    if (checked) return ReceiptOutcome(bytes);
    return ReceiverTookBody() ? EXIT_DONE : EXIT_BROKEN_OFF;
}

// The checked form's end: the receiver's receipt, read up to its close,
// against what went out (bytes of body, and the digest of the held beginning
// and the body). EXIT_DONE only when it shows them; else the line that says
// what it shows, and its code.
int SenderConnection::ReceiptOutcome(int64_t bytes)
{
    FlushOutput();
    char receipt[RECEIPT_SIZE];
    int got = 0;
    bool unasked = false;
    const char* failed = EndSending(receipt, got, unasked);
    if (got < RECEIPT_SIZE) {
        if (failed != nullptr) ShowSocketError(failed);
        PrintError(TEXT_NO_RECEIPT);
        return EXIT_BROKEN_OFF;
    }
    if (unasked) {
        PrintError(TEXT_UNASKED_BYTES);
        return EXIT_BROKEN_OFF;
    }
    unsigned char state = (unsigned char)receipt[0];
    if (state != STORE_OK) return ShowState(state, EXIT_BROKEN_OFF);
    int64_t appended = 0;
    memcpy(&appended, receipt + 1, sizeof appended);
    char ours[DIGEST_SIZE];
    outgoing.Value(ours);
    if (appended != bytes || memcmp(receipt + 1 + sizeof appended, ours, DIGEST_SIZE) != 0) {
        PrintError(TEXT_RECEIPT_DIFFERS);
        return EXIT_BROKEN_OFF;
    }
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
        int got = 0;
        const char* failed = EndSending(nullptr, got, unasked);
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

// Ends the sending side and reads up to the receiver's end: in the checked
// form its first RECEIPT_SIZE bytes into receipt (got of them came); any
// bytes beyond, which no receiver of ours sends, are noted in unasked and not
// kept. Returns the name of the call that failed, null when none did.
const char* SenderConnection::EndSending(char* receipt, int& got, bool& unasked)
{
    result = shutdown(sock, SD_SEND);
    if (result == SOCKET_ERROR && receipt == nullptr) return "shutdown()";
    if (receipt != nullptr) {
        got = ReceiveExact(sock, receipt, RECEIPT_SIZE, 0);
        if (got == SOCKET_ERROR) {
            got = 0;
            return "recv()";
        }
    }
    char rest[64];
    do {
        result = (int)recv(sock, rest, sizeof rest, 0);
        if (result > 0) unasked = true;
    } while (result > 0);
    if (result == SOCKET_ERROR) return "recv()";
    return nullptr;
}
