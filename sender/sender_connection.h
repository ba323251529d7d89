// What both senders share: the connection to the receiver, opened from the
// user's answers, and closed when the sender object goes.
#pragma once

#include "local_file.h"
#include "platform.h"
#include "protocol.h"

class SenderConnection {
public:
    // Asks for the receiver's address and port and connects. Returns only
    // connected; ends the program otherwise (1: Windows Sockets does not start
    // or an answer cannot be used; -1: a socket call failed).
    SenderConnection();
    ~SenderConnection();
    SenderConnection(const SenderConnection&) = delete;
    SenderConnection& operator=(const SenderConnection&) = delete;

protected:
    // Receives the receiver's held size. Ends the program when the receive
    // fails, or when the receiver closes or answers a negative size, since
    // nothing can be sent on such an answer.
    WireCount ReceiveHeldSize();
    // Hands bytes [sent, count) of the piece to one send and advances sent by
    // what it took. False, after the "send()" line, when the send fails.
    bool SendSome(FilePieces& pieces, int& sent, int count);

    int result;

private:
    WSADATA wsaData;

protected:
    SOCKET sock;

private:
    sockaddr_in serverAddr;
};
