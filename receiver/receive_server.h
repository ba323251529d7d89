// The receiver: listens on one address and port and serves one connection
// after another, appending each body to the file of the received name.
#pragma once

#include "direct_transfer.h"
#include "platform.h"
#include "protocol.h"

class ReceiveServer {
public:
    // Returns only with listenSock bound and listening; any failure ends the
    // program (exit code 1 when Windows Sockets does not start, -1 otherwise).
    ReceiveServer(const char* address, int port);
    ~ReceiveServer();

    // Serves connections for ever.
    [[noreturn]] void Run();
    // One pass of Run: accepts one connection and serves it to its end.
    void ServeConnection();

private:
    bool AcceptClient();
    bool ReceiveName();
    bool SendHeldSize();
    bool ReceiveAnnouncement();
    bool ReceiveBody();
    void CloseClient();

    bool LookUpHeldSize();
    bool AppendBody(FILE* file, int64_t& total);
    int TakeBody(int length, int staged);
    bool AppendChunks(FILE* file, int length, int64_t total);

    int result;
    WSADATA wsaData;
    sockaddr_in serverAddr;
    SOCKET listenSock;
    SOCKET clientSock;
    sockaddr_in clientAddr;
    // The body as it comes off the connection: one recv brings as many bytes
    // as are there, and the body is taken out of it in 4096-byte chunks.
    // Where the platform can, the bytes wait in pipe instead (direct), and
    // never pass through the program's memory.
    char body[16 * CHUNK_SIZE];
    BodyPipe pipe;
    bool direct;
    // The request's form: the large one for files of 2 GiB and more.
    bool large;
    int64_t announced;
    char name[NAME_BLOCK_SIZE];
    int64_t held;
    // The append stream's buffer: the body still goes through in 4096-byte
    // chunks, but reaches the disk in few large writes.
    char appendBuffer[16 * CHUNK_SIZE];
};

// The object lives on main's stack, and Windows gives a thread 1 MiB of it.
static_assert(sizeof(ReceiveServer) <= 512 * 1024, "the receiver must fit on a 1 MiB stack");
