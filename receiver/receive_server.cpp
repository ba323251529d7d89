#include "receive_server.h"

#include "console.h"
#include "append_file.h"
#include "body_pipe.h"
#include "file_size.h"
#include "rebind.h"
#include "shown_name.h"
#include "socket_io.h"
#include "stored_name.h"
#include "texts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

ReceiveServer::ReceiveServer(const char* address, int port)
{
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) exit(1);
    listenSock = socket(AF_INET, SOCK_STREAM, 0);
    if (listenSock == INVALID_SOCKET) FatalSocketError("socket()");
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
    bool served = ReceiveName() && SendHeldSize() && ReceiveAnnouncement() && ReceiveBody();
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
    large = IsLargeRequest(name);
    return LookUpHeldSize();
}

// Sets held to the size of the stored file, learned without opening it; 0
// when there is no entry of the stored name, or it names no file (the body
// step refuses those). A size that cannot be learned, and, asked in the
// classic form, a file of 2 GiB or more, whose size no wire count holds,
// refuse the connection: a guess would put the sender's bytes behind the
// wrong offset.
bool ReceiveServer::LookUpHeldSize()
{
    held = 0;
    const char* stored = StoredName(name);
    if (NamesNoFile(stored)) return true;
    int64_t size = EntrySize(stored);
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

// The held size as a wire count, or in the large form behind its mark, in
// one send: a sender waits for the large count only briefly after the mark.
bool ReceiveServer::SendHeldSize()
{
    const CountForm& form = CountFormOf(large);
    result = SendCount(clientSock, held, form, form.mark, form.markSize);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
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
// the verdict. The body goes through the kernel's pipe where there is one,
// and on in the plain loop where that path goes no further or there is none.
// False only when the stored name names no regular file or the file cannot
// be opened.
bool ReceiveServer::ReceiveBody()
{
    const char* stored = StoredName(name);
    FILE* file = NamesNoFile(stored) ? nullptr : OpenForAppend(stored);
    if (file == nullptr) {
        if (NamesNoFile(stored)) errno = EINVAL;
        PrintFileError(TEXT_FILE_IO_ERROR);
        return false;
    }
    setvbuf(file, appendBuffer, _IOFBF, sizeof appendBuffer);
    total = 0;
    staged = 0;
    BodyStep step = GO_ON;
    if (OpenBodyPipe(pipe, file)) {
        step = SpliceBody(file);
        if (step == GO_ON) step = TakeOverPipe(file);
        CloseBodyPipe(pipe, file);
    }
    if (step == GO_ON) step = CopyBody(file);
    PrintNow(CloseStoredFile(file, step == ENDED) && total == announced ? TEXT_RECEIVE_SUCCESS
                                                                      : TEXT_RECEIVE_FAILURE);
    return true;
}

// The body through the pipe: what the connection has goes into the pipe, the
// whole chunks among it on to the file. GO_ON, with the bytes that make no
// whole chunk still in the pipe, where this path goes no further: when the
// connection gives a 0 (its end, or an urgent mark that only recv passes)
// and when the file takes no bytes from a pipe.
ReceiveServer::BodyStep ReceiveServer::SpliceBody(FILE* file)
{
    for (;;) {
        result = ReceiveIntoPipe(clientSock, pipe, pipe.capacity - staged, staged);
        // A chunk that a failed receive leaves unfinished never came.
        if (result == SOCKET_ERROR) {
            ShowSocketError("recv()");
            return ENDED;
        }
        if (result == 0) return GO_ON;
        staged += result;
        int ready = staged - staged % CHUNK_SIZE;
        int fit = Fitting(ready);
        int moved = WritePipeToFile(pipe, file, fit);
        total += moved;
        staged -= moved;
        if (moved < fit) {
            if (FileRefusesPipe(errno)) return GO_ON;
            PrintFileError(TEXT_FILE_IO_ERROR);
            return BROKEN;
        }
        if (fit < ready) {
            PrintNow(TEXT_BODY_AT_LIMIT);
            return BROKEN;
        }
    }
}

// Hands what waits in the pipe over to the plain loop: it goes through body,
// the whole chunks on to the file, the rest staying in body.
ReceiveServer::BodyStep ReceiveServer::TakeOverPipe(FILE* file)
{
    int inPipe = staged;
    staged = 0;
    while (inPipe > 0) {
        int piece = inPipe < (int)sizeof body - staged ? inPipe : (int)sizeof body - staged;
        if (!ReadFromPipe(pipe, body + staged, piece)) {
            PrintFileError(TEXT_FILE_IO_ERROR);
            return BROKEN;
        }
        inPipe -= piece;
        staged += piece;
        if (!StoreChunks(file, false)) return BROKEN;
    }
    return GO_ON;
}

// The body through body: each recv brings what the connection has, and the
// whole chunks among it go to the file; at the end of the stream the last,
// shorter piece too.
ReceiveServer::BodyStep ReceiveServer::CopyBody(FILE* file)
{
    for (;;) {
        result = (int)recv(clientSock, body + staged, (int)sizeof body - staged, 0);
        if (result == SOCKET_ERROR) {
            ShowSocketError("recv()");
            return ENDED;
        }
        staged += result;
        if (!StoreChunks(file, result == 0)) return BROKEN;
        if (result == 0) return ENDED;
    }
}

// Appends the whole chunks staged in body, and when the stream has ended the
// rest too, and keeps what is left at the start of body. False, after its
// message, when a write fails or the stored file would pass the limit.
bool ReceiveServer::StoreChunks(FILE* file, bool ended)
{
    int ready = ended ? staged : staged - staged % CHUNK_SIZE;
    int fit = Fitting(ready);
    if (fwrite(body, 1, (size_t)fit, file) != (size_t)fit || ferror(file) != 0) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        return false;
    }
    total += fit;
    if (fit < ready) {
        PrintNow(TEXT_BODY_AT_LIMIT);
        return false;
    }
    staged -= ready;
    memmove(body, body + ready, (size_t)staged);
    return true;
}

// How many of length bytes ready to be stored the stored file may still
// take: all of them, or the whole chunks that keep it within the largest
// size that a count of the connection's form holds.
int ReceiveServer::Fitting(int length) const
{
    int64_t room = CountFormOf(large).max - held - total;
    return length <= room ? length : (int)(room - room % CHUNK_SIZE);
}

// Closes the stored file. A failed write may show only when the buffer goes
// to disk: false, after the file error line, when it does and the body was
// intact until then; intact otherwise.
bool ReceiveServer::CloseStoredFile(FILE* file, bool intact)
{
    if ((fflush(file) != 0 || ferror(file) != 0) && intact) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        intact = false;
    }
    if (fclose(file) != 0 && intact) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        intact = false;
    }
    return intact;
}

void ReceiveServer::CloseClient(bool served)
{
    closesocket(clientSock);
    if (served) PrintNow(TEXT_END_LINE, inet_ntoa(clientAddr.sin_addr), ntohs(clientAddr.sin_port));
}
