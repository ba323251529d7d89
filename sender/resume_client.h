// The resuming sender: sends only the part of a file that the receiver does
// not hold yet.
#pragma once

#include "console.h"
#include "local_file.h"
#include "sender_connection.h"

#include <cstdio>

class ResumeClient : public SenderConnection {
public:
    // Returns the exit code.
    int Run();

private:
    void SendName();
    void ReceiveOffset();
    bool SendAnnouncement();
    int SendBody();
    int SendRest();
    int Outcome(int count, int64_t total);

    char name[NAME_BLOCK_SIZE];
    int64_t fileSize;
    int64_t held;
    int64_t remaining;
    FILE* file;
    // The body's next chunks: read from the file and handed to the connection
    // many at a time, so that the system calls stay few.
    char buf[BODY_PIECE_SIZE];
};

// The object lives on main's stack, and Windows gives a thread 1 MiB of it.
static_assert(sizeof(ResumeClient) <= 512 * 1024, "the sender must fit on a 1 MiB stack");
