// The receiver: listens on one address and port and serves one connection
// after another, appending each body to the file of the received name.
#pragma once

#include "body_pipe.h"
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
    void CloseClient(bool served);

    bool LookUpHeldSize();

    // How a body loop ended: GO_ON hands the body on to the next loop; ENDED
    // means the stream ended (or a receive failed), and the counts decide the
    // verdict; BROKEN means a write failed or the limit was reached.
    enum BodyStep { GO_ON, ENDED, BROKEN };
    BodyStep SpliceBody(FILE* file);
    BodyStep TakeOverPipe(FILE* file);
    BodyStep CopyBody(FILE* file);
    bool StoreChunks(FILE* file, bool ended);
    int Fitting(int length) const;
    bool CloseStoredFile(FILE* file, bool intact);

    int result;
    WSADATA wsaData;
    sockaddr_in serverAddr;
    SOCKET listenSock;
    SOCKET clientSock;
    sockaddr_in clientAddr;
    // The body as it comes off the connection in the plain loop: one recv
    // brings as many bytes as are there, and whole chunks go on to the file.
    char body[16 * CHUNK_SIZE];
    // Where the platform can, the bytes wait in the pipe instead, and never
    // pass through the program's memory.
    BodyPipe pipe;
    // Bytes received and not yet stored (in body or in the pipe), and those
    // stored, of this connection's body.
    int staged;
    int64_t total;
    int64_t announced;
    char name[NAME_BLOCK_SIZE];
    // Whether the sender asked in the large form, for a file of 2 GiB or
    // more: then the held and announced sizes travel as large counts.
    bool large;
    int64_t held;
    // The append stream's buffer: the body still goes through in 4096-byte
    // chunks, but reaches the disk in few large writes.
    char appendBuffer[16 * CHUNK_SIZE];
};

// The object lives on main's stack, and Windows gives a thread 1 MiB of it.
static_assert(sizeof(ReceiveServer) <= 512 * 1024, "the receiver must fit on a 1 MiB stack");
