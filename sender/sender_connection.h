// What both senders share: the connection to the receiver, opened from the
// user's answers and closed when the sender object goes; the file they send;
// the steps that are the same in both; and the body with its end, whose
// progress alone differs.
#pragma once

#include "console.h"
#include "local_file.h"
#include "platform.h"
#include "protocol.h"

#include <cstdint>
#include <cstdio>

// What a sender shows while its body goes out: tugline a dot for each chunk
// sent in full, shown as it happens on a terminal; regatta the share of the
// file sent, each time its whole percentage rises.
class Progress {
public:
    enum Kind { DOTS, PERCENTAGES };
    // The percentages are of bytes of the file.
    Progress(Kind shown, int64_t of);
    // Called after each send of a piece of count bytes that starts start
    // bytes into the body: chunks from to to of the piece have been sent in
    // full since the send before.
    void Show(int64_t start, int count, int from, int to);

private:
    void ShowPercent(int64_t sent);

    Kind kind;
    int64_t size;
    int lastPercent;
    LiveOutput live;
};

// The whole percentage of size that sent is: floor(sent * 100 / size), the
// product in 64 bits. size must not be 0.
int Percent(int64_t sent, int64_t size);

class SenderConnection {
public:
    // Asks for the receiver's address and port and connects. Returns only
    // connected; ends the program otherwise (EXIT_REFUSED: Windows Sockets
    // does not start or an answer cannot be used; EXIT_SOCKET_ERROR: a socket
    // call failed).
    SenderConnection();
    ~SenderConnection();
    SenderConnection(const SenderConnection&) = delete;
    SenderConnection& operator=(const SenderConnection&) = delete;

protected:
    // Asks for the file's name into the name block, opens the file into file,
    // sets fileSize to its size and chooses the form for it. Ends the
    // program, nothing sent, when the file cannot be sent (EXIT_REFUSED).
    void OpenNamedFile();
    // Sends the name block. Ends the program when the send fails.
    void SendNameBlock();
    // Receives the receiver's held size into held, in the transfer's form.
    // Ends the program when the receive fails, or when the receiver closes or
    // answers a negative size, since nothing can be sent on such an answer
    // (EXIT_SOCKET_ERROR); and, for a large request, when the answer is a
    // classic receiver's, or the held size does not follow the mark within
    // LARGE_HELD_WAIT_MS (EXIT_REFUSED).
    void ReceiveOffset();
    // Sends the announced size, in the transfer's form.
    void SendAnnouncedSize(int64_t count);
    // The most that a count of the transfer's form holds.
    int64_t CountMax() const;
    // Sends the body, announced bytes of the file from where it stands, with
    // the progress of the kind; then ends the sending side, so that the
    // receiver meets the body's end, and waits for the receiver to close.
    // EXIT_DONE when it closed after it met that end: it took the whole body.
    // EXIT_BROKEN_OFF, after the line that says why, when a send failed, the
    // reads came to another count than announced, or the receiver's end came
    // first or was a reset.
    int SendFileBody(int64_t announced, Progress::Kind kind);

    int result;
    // Whether the transfer speaks the large form (a file of 2 GiB or more).
    bool large;

private:
    // Chooses the form for the file, the large one from 2 GiB on, and makes
    // the zero-filled name block a large request then. Ends the program with
    // EXIT_REFUSED, nothing sent, when the name is too long for the large
    // form.
    void ChooseForm();
    void ReceiveLargeHeldSize();
    bool SendPiece(int count, int64_t start, Progress& progress);
    bool ReceiverTookBody();
    const char* EndSending();

    WSADATA wsaData;

protected:
    SOCKET sock;

private:
    sockaddr_in serverAddr;

protected:
    // The file's name as typed, and the name block.
    char name[NAME_BLOCK_SIZE];
    int64_t fileSize;
    FILE* file;
    int64_t held;

private:
    // The body's next chunks: read from the file and handed to the connection
    // many at a time, so that the system calls stay few.
    char buf[BODY_PIECE_SIZE];
};
