#include "receive_server.h"

#include "console.h"
#include "direct_transfer.h"
#include "file_size.h"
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

    memset(&serverAddr, 0, sizeof serverAddr);
    serverAddr.sin_family = AF_INET;
    serverAddr.sin_port = htons((unsigned short)(port & 0xFFFF));
    serverAddr.sin_addr.s_addr = inet_addr(address);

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

void ReceiveServer::ServeConnection()
{
    if (AcceptClient() && ReceiveName() && SendHeldSize() && ReceiveAnnouncement() &&
        ReceiveBody()) {
        CloseClient();
    }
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
        closesocket(clientSock);
        return false;
    }
    // No sender sends a block without its NUL; such bytes are no name to
    // print or to open.
    if (memchr(name, '\0', sizeof name) == nullptr) {
        PrintNow(TEXT_NAME_WITHOUT_NUL);
        closesocket(clientSock);
        return false;
    }
    char shown[NAME_BLOCK_SIZE];
    ShownName(name, shown);
    PrintNow(TEXT_NAME_LINE, shown);
    return LookUpHeldSize();
}

// Sets held to the size of the stored file, learned without opening it; 0
// when there is no entry of the stored name, or it names no file (the body
// step refuses those). A size that cannot be learned, and a file of 2 GiB or
// more, whose size no wire count holds, refuse the connection: a guess would
// put the sender's bytes behind the wrong offset.
bool ReceiveServer::LookUpHeldSize()
{
    held = 0;
    const char* stored = StoredName(name);
    if (NamesNoFile(stored)) return true;
    int64_t size = EntrySize(stored);
    if (size == -1) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        closesocket(clientSock);
        return false;
    }
    if (size > WIRE_COUNT_MAX) {
        PrintNow(TEXT_STORED_TOO_LARGE);
        closesocket(clientSock);
        return false;
    }
    if (size > 0) held = (WireCount)size;
    return true;
}

bool ReceiveServer::SendHeldSize()
{
    result = SendExact(clientSock, (const char*)&held, sizeof held, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("send()");
        closesocket(clientSock);
        return false;
    }
    return true;
}

// Reads the announced size. Zero, and a count cut short by the sender's close
// (a resuming sender closes there when the whole file is held), end the
// connection with the message that the file is already here.
bool ReceiveServer::ReceiveAnnouncement()
{
    result = ReceiveExact(clientSock, (char*)&announced, sizeof announced, 0);
    if (result == SOCKET_ERROR) {
        ShowSocketError("recv()");
        closesocket(clientSock);
        return false;
    }
    if (result < (int)sizeof announced) announced = 0;
    if (announced == 0) {
        PrintNow(TEXT_ZERO_ANNOUNCEMENT);
        closesocket(clientSock);
        return false;
    }
    PrintNow(TEXT_ANNOUNCEMENT_LINE, announced);
    return true;
}

// Appends the body to the stored file until the sender closes, then prints
// the verdict. False only when the stored name names no regular file or the
// file cannot be opened.
bool ReceiveServer::ReceiveBody()
{
    const char* stored = StoredName(name);
    FILE* file = NamesNoFile(stored) ? nullptr : OpenForAppend(stored);
    if (file == nullptr) {
        if (NamesNoFile(stored)) errno = EINVAL;
        PrintFileError(TEXT_FILE_IO_ERROR);
        closesocket(clientSock);
        return false;
    }
    setvbuf(file, appendBuffer, _IOFBF, sizeof appendBuffer);
    int total = 0;
    bool intact = AppendBody(file, total);
    // A failed write may show only when the buffer goes to disk: it still
    // counts against the verdict.
    if ((fflush(file) != 0 || ferror(file) != 0) && intact) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        intact = false;
    }
    if (fclose(file) != 0 && intact) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        intact = false;
    }
    PrintNow(intact && total == announced ? TEXT_RECEIVE_SUCCESS : TEXT_RECEIVE_FAILURE);
    return true;
}

// Appends what arrives to file until the stream ends, whole chunks at a time,
// counting them in total. The bytes wait in the kernel's pipe where there is
// one, else in body. False, after its message, when a write fails or the body
// reaches the limit; a failed receive only ends the body.
bool ReceiveServer::AppendBody(FILE* file, int& total)
{
    direct = OpenBodyPipe(pipe, file);
    int room = direct ? pipe.capacity : (int)sizeof body;
    int staged = 0;
    bool intact = true;
    for (;;) {
        result = TakeBody(room - staged, staged);
        // A chunk that a failed receive leaves unfinished never came.
        if (result == SOCKET_ERROR) {
            ShowSocketError("recv()");
            break;
        }
        staged += result;
        // Whole chunks go to the file at once; at the end of the stream the
        // unfinished one is the body's last, shorter piece.
        int ready = result == 0 ? staged : staged - staged % CHUNK_SIZE;
        intact = AppendChunks(file, ready, total);
        if (!intact) break;
        total += ready;
        if (result == 0) break;
        staged -= ready;
        if (!direct) memmove(body, body + ready, (size_t)staged);
    }
    if (direct) CloseBodyPipe(pipe);
    return intact;
}

// Takes what the connection has, at most length bytes, behind the staged
// ones. Returns as recv does.
int ReceiveServer::TakeBody(int length, int staged)
{
    if (direct) return ReceiveIntoPipe(clientSock, pipe, length, staged, body);
    return (int)recv(clientSock, body + staged, length, 0);
}

// Appends the first length staged bytes, total bytes having gone before them.
// False, after its message, when a write fails or a chunk would take the
// stored file past the largest size a wire count holds: the chunks before it
// are appended.
bool ReceiveServer::AppendChunks(FILE* file, int length, int total)
{
    int room = WIRE_COUNT_MAX - held - total;
    int fit = length <= room ? length : room - room % CHUNK_SIZE;
    bool written = direct ? WritePipeToFile(pipe, file, fit) : fwrite(body, 1, (size_t)fit, file) == (size_t)fit;
    if (!written || ferror(file) != 0) {
        PrintFileError(TEXT_FILE_IO_ERROR);
        return false;
    }
    if (fit < length) {
        PrintNow(TEXT_BODY_AT_LIMIT);
        return false;
    }
    return true;
}

void ReceiveServer::CloseClient()
{
    closesocket(clientSock);
    PrintNow(TEXT_END_LINE, inet_ntoa(clientAddr.sin_addr), ntohs(clientAddr.sin_port));
}
