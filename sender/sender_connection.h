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
    // Receives the receiver's held size: a wire count, or in the large form
    // the marker and a large count. Ends the program when the receive fails,
    // or when the receiver closes or answers a negative size, since nothing
    // can be sent on such an answer; and in the large form, with exit code 1,
    // when the four bytes that come first are no marker: the receiver is
    // classic and waits for an announcement, and nothing more goes to it.
    int64_t ReceiveHeldSize(bool large);
    // Announces count bytes, as a large count in the large form.
    void SendAnnouncedSize(int64_t count, bool large);
    // Hands bytes [sent, count) of the piece to one send and advances sent by
    // what it took; a file that ended first ends the piece there (count).
    // False, after the "send()" line, when the send fails.
    bool SendSome(FilePieces& pieces, int& sent, int& count);

    int result;

private:
    WSADATA wsaData;

protected:
    SOCKET sock;

private:
    sockaddr_in serverAddr;
};
