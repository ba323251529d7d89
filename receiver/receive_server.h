// The receiver: listens on one address and port and serves one connection
// after another, appending each body to the file of the received name.
#pragma once

#include "platform.h"
#include "protocol.h"
#include "stored_file.h"

class ReceiveServer {
public:
    // Returns only with listenSock bound and listening; any failure ends the
    // program (EXIT_REFUSED when Windows Sockets does not start, EXIT_SOCKET_ERROR
    // otherwise).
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
    bool CheckBeginning();
    bool ReceiveAnnouncement();
    bool ReceiveBody();
    void CloseClient(bool served);

    bool LookUpHeldSize();
    void LookUpStoreState();
    bool CopyBody();
    void SendReceipt();
    void LetGoOfStoredFile();
    bool Kept(StoredFile::Outcome outcome);

    int result;
    WSADATA wsaData;
    sockaddr_in serverAddr;
    SOCKET listenSock;
    SOCKET clientSock;
    sockaddr_in clientAddr;
    int64_t announced;
    char name[NAME_BLOCK_SIZE];
    // The name's last component, under which the file is stored, and
    // whether it can name no file at all.
    const char* storedName;
    bool namesNoFile;
    // Whether the sender asked in the large or the checked form: then the
    // held and announced sizes travel as large counts.
    bool large;
    // Whether it asked in the checked form (large counts too): then the
    // receiver tells its state and digests, before the body and after it.
    bool checked;
    // In the checked form: whether the stored name can take the body (and
    // the reason, errno, when not), and after the body whether it took it
    // all; the stored file's beginning, open for its digest while the held
    // size is not 0.
    StoreState state;
    int stateReason;
    FILE* beginning;
    // The body's receive failed: the sender gets no receipt.
    bool broken;
    int64_t held;
    // The stored file, opened and held from the lookup of the held size on,
    // until the body step takes it (holding); when it did not open, why
    // (errno), which the body step reports.
    AppendFile lookedUp;
    bool holding;
    int openError;
    // The connection was given up on after the announcement: it ends with a
    // reset, which no sender can take for "all taken".
    bool givenUp;
    StoredFile stored;
};

// The object lives on main's stack: the Windows build reserves 4 MiB for it
// (receiver/CMakeLists.txt), Linux gives 8 MiB by default.
static_assert(sizeof(ReceiveServer) <= 1024 * 1024, "the receiver must fit well within main's stack");
