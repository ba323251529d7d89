// What both senders share: the connection to the receiver, opened from the
// user's answers and closed when the sender object goes; the file they send;
// the steps that are the same in both; and the body with its end, whose
// progress alone differs.
#pragma once

#include "digest.h"
#include "exit_codes.h"
#include "local_file.h"
#include "platform.h"
#include "protocol.h"

#include <cstdint>
#include <cstdio>

// How many chunks of a piece of count bytes are sent in full once its first
// sent bytes are: the whole chunks, and at the end the last, shorter one.
int ChunksSent(int sent, int count);

class SenderConnection {
public:
    // Asks for the receiver's address and port and connects. Returns only
    // connected; ends the program otherwise (EXIT_REFUSED: Windows Sockets
    // does not start or an answer cannot be used; EXIT_SOCKET_ERROR: a socket
    // call failed). checkAlways asks for the checked form whatever the
    // file's size (--verify).
    explicit SenderConnection(bool checkAlways);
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
    // (EXIT_SOCKET_ERROR); and, in the checked form, when the answer is that
    // of a receiver that cannot check (a classic one, or ours before the
    // checked form), or the rest of the answer does not follow the mark
    // within LARGE_HELD_WAIT_MS (EXIT_REFUSED), or when the receiver cannot
    // store under the name (its reason, with that reason's code).
    void ReceiveOffset();
    // What the check of the held bytes found (the checked form).
    enum Beginning { BEGINS_FILE, OTHER_BEGINNING, HOLDS_MORE };
    // The checked form's check: digests the file's first held bytes, which
    // leaves the file at the held size, while the receiver digests its
    // stored ones; receives the receiver's digest and sends the verdict.
    // HOLDS_MORE when the receiver holds more than the file has (nothing to
    // digest). Ends the program when a call fails (EXIT_SOCKET_ERROR), or
    // when the receiver closes without its digest, and with EXIT_REFUSED
    // after the file error line when the file cannot be read.
    Beginning CheckBeginning();
    // Sends the announced size, in the transfer's form.
    void SendAnnouncedSize(int64_t count);
    // The most that a count of the transfer's form holds.
    int64_t CountMax() const;
    // Sends the body, announced bytes of the file from where it stands, one
    // piece after another, each read into buf and handed to as many sends as
    // it takes; after each send, shown(start, count, from, to) is called with
    // the piece's start in the body, its length and the numbers of its chunks
    // sent in full before and after the send (the progress, which is all
    // that differs between the senders). Then it ends the sending side, so
    // that the receiver meets the body's end, and waits for the receiver to
    // close. EXIT_DONE when it closed after it met that end: it took the
    // whole body. EXIT_BROKEN_OFF, after the line that says why, when a send
    // failed, the reads came short of the announcement, the receiver's end
    // came first or was a reset, or it sent bytes after the held size. In
    // the checked form the receiver's receipt decides instead: EXIT_DONE only
    // when it shows every byte sent and the digest of the held part and the
    // body; else, after its line, EXIT_BROKEN_OFF, or the code of the
    // receiver's reason (a refusal's EXIT_REFUSED).
    template <class Shown> int SendFileBody(int64_t announced, Shown shown)
    {
        int64_t start = 0;
        int count = 0;
        // A file that grew since its announcement is sent as far as that goes.
        while ((count = ReadPiece(file, buf, (int)sizeof buf, announced - start)) > 0) {
            for (int done = 0; done < count;) {
                int from = ChunksSent(done, count);
                if (!SendSome(done, count)) return BrokenOff();
                shown(start, count, from, ChunksSent(done, count));
            }
            if (checked) outgoing.Add(buf, (size_t)count);
            start += count;
        }
        return BodyEnd(start, announced);
    }

    int result;
    // Whether the transfer speaks the checked form: a file of 2 GiB or more,
    // or --verify. Its counts are large counts.
    bool checked;

private:
    // Chooses the form for the file, the checked one from 2 GiB on or with
    // --verify, and makes the zero-filled name block a checked request then.
    // Ends the program with EXIT_REFUSED, nothing sent, when the name is too
    // long for the checked form.
    void ChooseForm();
    void ReceiveCheckedAnswer();
    bool SendSome(int& done, int count);
    int BrokenOff();
    int BodyEnd(int64_t bytes, int64_t announced);
    bool ReceiverTookBody();
    int ReceiptOutcome(int64_t bytes);
    const char* EndSending(char* receipt, int& got, bool& unasked);

    bool verify;
    // The digest of the file's bytes that went out, its held beginning
    // included: what the receiver's receipt must show.
    Digest outgoing;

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
