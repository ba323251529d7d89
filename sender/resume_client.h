// The resuming sender: sends only the part of a file that the receiver does
// not hold yet.
#pragma once

#include "local_file.h"
#include "sender_connection.h"

#include <cstdio>

class ResumeClient : public SenderConnection {
public:
    void Run();

private:
    void SendName();
    void ReceiveOffset();
    bool SendAnnouncement();
    void SendBody();

    char name[NAME_BLOCK_SIZE];
    WireCount held;
    WireCount remaining;
    FILE* file;
    // The file's stream buffer: the body still goes out in 4096-byte chunks,
    // but the file is read in few large reads.
    char fileBuffer[16 * CHUNK_SIZE];
};
