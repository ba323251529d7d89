#include "receive_server.h"

#include "connection.h"
#include "console.h"
#include "exit_codes.h"
#include "file_system.h"
#include "shown_name.h"
#include "socket_io.h"
#include "stored_name.h"
#include "texts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// What a sender in the checked form is told of a write that failed, by its
// reason.
StoreState StateAfterWrite(int reason)
{
    if (reason == ENOSPC) return STORE_DISK_FULL;
    if (reason == EFBIG) return STORE_AT_LARGEST;
    return STORE_WRITE_FAILED;
}

} // namespace

ReceiveServer::ReceiveServer(const char* address, int port)
{
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) exit(EXIT_REFUSED);
    listenSock = socket(AF_INET, SOCK_STREAM, 0);
    if (listenSock == INVALID_SOCKET) FatalSocketError("socket()");
    beginning = nullptr;
    AllowQuickRebind(listenSock);

    SetAddress(serverAddr, address, port);
    result = bind(listenSock, (sockaddr*)&serverAddr, sizeof serverAddr);
    if (result == SOCKET_ERROR) FatalSocketError("bind()");
    result = listen(listenSock, SOMAXCONN);
    if (result == SOCKET_ERROR) FatalSocketError("listen()");
}

ReceiveServer::~ReceiveServer()
{
    closesocket(listenSock);
    WSACleanup();
}

void ReceiveServer::Run()
{
    for (;;) ServeConnection();
}

// A step that gives up says why itself; the end line follows a body only.
void ReceiveServer::ServeConnection()
{
    if (!AcceptClient()) return;
    holding = false;
    givenUp = false;
    state = STORE_OK;
    broken = false;
    bool served = ReceiveName() && SendHeldSize() && CheckBeginning() && ReceiveAnnouncement() && ReceiveBody();
    if (beginning != nullptr) fclose(beginning);
    beginning = nullptr;
    stored.StopDigest();
    LetGoOfStoredFile();
    CloseClient(served);
}

// Waits for the next sender. False when accept fails: there is no connection.
bool ReceiveServer::AcceptClient()
{
    int addrlen = sizeof clientAddr;
    clientSock = accept(listenSock, (sockaddr*)&clientAddr, &addrlen);
    if (clientSock == INVALID_SOCKET) {
        ShowSocketError("accept()");
        return false;
    }
    PrintNow(TEXT_ACCEPT_LINE, inet_ntoa(clientAddr.sin_addr), ntohs(clientAddr.sin_port));
    return true;
}

// Reads the name block and looks up how much of that file is held. A block
// cut short by the sender's close still names a file: the rest stays zero.
bool ReceiveServer::ReceiveName()
{
    memset(name, 0, sizeof name);
    result = ReceiveExact(clientSock, name, NAME_BLOCK_SIZE, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("recv()");
        return false;
    }
    // No sender sends a block without its NUL; such bytes are no name to
    // print or to open.
    if (memchr(name, '\0', sizeof name) == nullptr) {
        PrintNow(TEXT_NAME_WITHOUT_NUL);
        return false;
    }
    char shown[NAME_BLOCK_SIZE];
    ShownName(name, shown);
    PrintNow(TEXT_NAME_LINE, shown);
    checked = IsTaggedRequest(name, CHECKED_TAG);
    large = checked || IsTaggedRequest(name, LARGE_TAG);
    if (!LookUpHeldSize()) return false;
    if (checked) LookUpStoreState();
    return true;
}

// Opens the stored file and sets held to its size. Another receiver of ours
// that holds the file makes this wait for the end of its body, so that the
// size is where that body ended. 0 when there is no entry of the stored name
// (the file is made now, and removed again if no body comes), or it names
// no file, a symbolic link included (the body step refuses those). A file
// that does not open is looked up by its name, and the body step reports
// why it did not open. A size that cannot be learned, and, asked in the
// classic form, a file of 2 GiB or more, whose size no wire count holds,
// refuse the connection: a guess would put the sender's bytes behind the
// wrong offset.
bool ReceiveServer::LookUpHeldSize()
{
    held = 0;
    storedName = StoredName(name);
    namesNoFile = NamesNoFile(storedName);
    openError = EINVAL;
    if (namesNoFile) return true;
    AppendOpen opened = OpenForAppend(storedName, lookedUp);
    openError = errno;
    namesNoFile = opened == AppendOpen::NO_FILE;
    if (namesNoFile) return true;
    holding = opened == AppendOpen::OPENED;
    int64_t size = holding ? AppendFileSize(lookedUp) : EntrySize(storedName);
    if (size == -1) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        return false;
    }
    if (size > CountFormOf(large).max) {
        PrintNow(TEXT_STORED_TOO_LARGE);
        return false;
    }
    if (size > 0) held = size;
    return true;
}

// In the checked form: whether the stored name can take a body, told before
// any byte of it comes, and the stored file's beginning opened for its
// digest.
void ReceiveServer::LookUpStoreState()
{
    if (namesNoFile || !holding) {
        state = namesNoFile ? STORE_NAMES_NO_FILE : STORE_DOES_NOT_OPEN;
        stateReason = openError;
        return;
    }
    if (held == LARGE_COUNT_MAX) {
        state = STORE_AT_LARGEST;
        stateReason = EFBIG;
        return;
    }
    if (held == 0) return;
    int64_t size = 0;
    beginning = OpenForReading(storedName, size);
    if (beginning == nullptr) {
        state = STORE_DOES_NOT_OPEN;
        stateReason = errno;
    }
}

// The held size as a wire count, or in the large form behind its mark, in
// one send: a sender waits for the large count only briefly after the mark.
bool ReceiveServer::SendHeldSize()
{
    if (checked) {
        char answer[CHECKED_ANSWER_SIZE];
        memcpy(answer, CHECKED_MARK, LARGE_MARK_SIZE);
        memcpy(answer + LARGE_MARK_SIZE, &held, sizeof(LargeCount));
        answer[CHECKED_ANSWER_SIZE - 1] = (char)state;
        // The reason goes out with the answer: the line says what the
        // sender is told.
        if (state != STORE_OK) {
            errno = stateReason;
            PrintFileError(TEXT_FILE_IO_ERROR);
        }
        result = SendExact(clientSock, answer, CHECKED_ANSWER_SIZE, 0);
    } else if (large) {
        result = SendCount(clientSock, held, LARGE_COUNT, LARGE_MARK, LARGE_MARK_SIZE);
    } else {
        result = SendCount(clientSock, held, CLASSIC_COUNT);
    }
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        return false;
    }
    return !checked || state == STORE_OK;
}

// In the checked form: the digest of the held bytes, which the sender
// compares with its own of its file's first held bytes while this one is
// read, then its verdict. Nothing is appended unless the two agree. False,
// after the line that says why, when the beginning cannot be read, a call
// fails, or the sender's file does not begin with the stored file (a
// verdict cut short by the sender's close counts as the zero announcement).
bool ReceiveServer::CheckBeginning()
{
    if (!checked) return true;
    if (!stored.DigestBeginning(beginning, held)) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        return false;
    }
    char digest[DIGEST_SIZE];
    stored.DigestValue(digest);
    result = SendExact(clientSock, digest, DIGEST_SIZE, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        return false;
    }
    char verdict = PREFIX_DIFFERS;
    result = ReceiveExact(clientSock, &verdict, 1, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("recv()");
        return false;
    }
    if (result == 0) {
        PrintNow(TEXT_ZERO_ANNOUNCEMENT);
        return false;
    }
    if (verdict != PREFIX_AGREES) {
        PrintNow(TEXT_BEGINNING_DIFFERS);
        return false;
    }
    return true;
}

// Reads the announced size. Zero, and a count cut short by the sender's close
// (a resuming sender closes there when the whole file is held), end the
// connection with the message that the file is already here.
bool ReceiveServer::ReceiveAnnouncement()
{
    const CountForm& form = CountFormOf(large);
    result = ReceiveCount(clientSock, announced, form, NO_TIME_LIMIT);
    if (result == SOCKET_ERROR) {
        ShowSocketError("recv()");
        return false;
    }
    if (result < form.size) announced = 0;
    if (announced == 0) {
        PrintNow(TEXT_ZERO_ANNOUNCEMENT);
        return false;
    }
    PrintNow(TEXT_ANNOUNCEMENT_LINE, announced);
    return true;
}

// Appends the body to the stored file until the sender closes, then prints
// the verdict. False only when the stored name names no regular file or the
// file did not open. Giving up on the body (it cannot be stored) ends the
// connection with a reset.
bool ReceiveServer::ReceiveBody()
{
    if (!holding) {
        errno = openError;
        PrintFileError(TEXT_FILE_IO_ERROR);
        givenUp = true;
        return false;
    }
    holding = false;
    stored.Open(lookedUp, held, CountFormOf(large).max - held);
    givenUp = !CopyBody();
    // A failed write may show only when the file is closed.
    if (!stored.Close() && !givenUp) {
        state = StateAfterWrite(errno);
        PrintFileError(TEXT_FILE_IO_ERROR);
        givenUp = true;
    }
    if (checked && !broken) SendReceipt();
    PrintNow(!givenUp && stored.Stored() == announced ? TEXT_RECEIVE_SUCCESS : TEXT_RECEIVE_FAILURE);
    return true;
}

// Each recv brings what the connection has, up to the end of the stored
// file's batch, and a full batch goes to the file in one write; at the end of
// the stream the last, shorter piece too. When the connection has nothing
// more queued, or a receive fails, the whole chunks waiting go at once: while
// the connection waits, the file lacks only the unfinished chunk. True when
// the stream ended or a receive failed (a chunk that it leaves unfinished
// never came), and the counts decide the verdict; false, after its message,
// when a write failed or the file reached the largest size that a count of
// the connection's form holds.
bool ReceiveServer::CopyBody()
{
    for (;;) {
        result = (int)recv(clientSock, stored.Spare(), stored.SpareSize(), 0);
        if (result == SOCKET_ERROR) {
            ShowSocketError("recv()");
            broken = true;
            return Kept(stored.Flush());
        }
        StoredFile::Outcome outcome = stored.Store(result, result == 0);
        if (outcome == StoredFile::STORED && stored.ChunksWaiting() && NothingQueued(clientSock)) {
            outcome = stored.Flush();
        }
        if (!Kept(outcome)) return false;
        if (result == 0) return true;
    }
}

// The checked form's receipt, once the body has ended or been given up on:
// the state, the bytes this connection appended, and the digest of the
// stored file as this connection knows it (its beginning's digest carried on
// over every byte appended: the file is not read again). In one send, before
// the close, so that it goes out ahead of any reset.
void ReceiveServer::SendReceipt()
{
    char receipt[RECEIPT_SIZE];
    int64_t appended = stored.Stored();
    char digest[DIGEST_SIZE];
    stored.DigestValue(digest);
    receipt[0] = (char)state;
    memcpy(receipt + 1, &appended, sizeof(LargeCount));
    memcpy(receipt + 1 + sizeof(LargeCount), digest, DIGEST_SIZE);
    result = SendExact(clientSock, receipt, RECEIPT_SIZE, 0);
    if (result == SOCKET_ERROR) ShowSocketError("send()");
}

// A connection that brought no body leaves the stored file as it was: one
// that the lookup made is removed again.
void ReceiveServer::LetGoOfStoredFile()
{
    if (holding) CloseUnusedFile(storedName, lookedUp);
    holding = false;
}

// False, after its message, when the stored file did not take the bytes.
bool ReceiveServer::Kept(StoredFile::Outcome outcome)
{
    if (outcome == StoredFile::WRITE_FAILED) {
        state = StateAfterWrite(errno);
        PrintFileError(TEXT_FILE_IO_ERROR);
        return false;
    }
    if (outcome == StoredFile::FULL) {
        state = STORE_AT_LARGEST;
        PrintNow(large ? TEXT_LARGE_BODY_AT_LIMIT : TEXT_BODY_AT_LIMIT);
        return false;
    }
    return true;
}

void ReceiveServer::CloseClient(bool served)
{
    if (givenUp) {
        CloseAbortively(clientSock);
    } else {
        closesocket(clientSock);
    }
    if (served) PrintNow(TEXT_END_LINE, inet_ntoa(clientAddr.sin_addr), ntohs(clientAddr.sin_port));
}
