// What both senders share: the connection to the receiver, opened from the
// user's answers, and closed when the sender object goes.
#pragma once

#include "exit_codes.h"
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
    // Asks for the file's name into the name block, opens the file, sets size
    // to its size and chooses the form for it. Ends the program, nothing
    // sent, when the file cannot be sent (exit code 1).
    FILE* OpenNamedFile(char* name, int64_t& size);
    // Sends the name block. Ends the program when the send fails (-1).
    void SendNameBlock(const char* name);
    // Receives the receiver's held size, in the transfer's form. Ends the
    // program when the receive fails, or when the receiver closes or answers
    // a negative size, since nothing can be sent on such an answer (-1); and,
    // for a large request, when the answer is a classic receiver's, or the
    // held size does not follow the mark within LARGE_HELD_WAIT_MS (1).
    int64_t ReceiveHeldSize();
    // Sends the announced size, in the transfer's form.
    void SendAnnouncedSize(int64_t count);
    // The most that a count of the transfer's form holds.
    int64_t CountMax() const;
    // Sends the count bytes of the piece, continuing after a send that took
    // only part of them; after each send, shown(from, to) is called with the
    // numbers of chunks sent in full before and after it. False, after the
    // "send()" line, when a send fails.
    template <class Shown> bool SendPiece(FilePieces& pieces, int count, Shown shown)
    {
        for (int sent = 0; sent < count;) {
            int from = ChunksSent(sent, count);
            if (!SendSome(pieces, sent, count)) return false;
            shown(from, ChunksSent(sent, count));
        }
        return true;
    }
    // Ends the sending side once the body has gone out, so that the receiver
    // meets its end, and waits for the receiver to close. True when it closed
    // after it met that end: it took the whole body. False, after the line
    // that says so, when its end came first or was a reset, a receive
    // failed, or it sent bytes after the held size.
    bool ReceiverTookBody();

    int result;
    // Whether the transfer speaks the large form (a file of 2 GiB or more).
    bool large;

private:
    // Chooses the form for a file of size bytes, the large one from 2 GiB
    // on, and makes the zero-filled name block a large request then. Ends the
    // program with exit code 1, nothing sent, when the name is too long for
    // the large form.
    void ChooseForm(char* name, int64_t size);
    int64_t ReceiveLargeHeldSize(int64_t classic);
    [[noreturn]] void NotLarge();
    [[noreturn]] void NoHeldSize();
    bool SendSome(FilePieces& pieces, int& sent, int count);
    bool EndSending();
    bool NotTaken(const char* callName);

    WSADATA wsaData;

protected:
    SOCKET sock;

private:
    sockaddr_in serverAddr;
};
