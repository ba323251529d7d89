// The resuming sender: sends only the part of a file that the receiver does
// not hold yet.
#pragma once

#include "sender_connection.h"

#include <cstdint>

class ResumeClient : public SenderConnection {
public:
    using SenderConnection::SenderConnection;
    // Returns the exit code.
    int Run();

private:
    void SendName();
    void CheckHeldBytes();
    void SendAnnouncement();
    int SendBody();

    int64_t remaining;
};

// The object lives on main's stack, and Windows gives a thread 1 MiB of it.
static_assert(sizeof(ResumeClient) <= 512 * 1024, "the sender must fit on a 1 MiB stack");
