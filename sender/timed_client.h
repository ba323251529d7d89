// The timed sender: sends a whole file to a receiver that holds none of it,
// showing the share sent and the time the transfer took.
#pragma once

#include "sender_connection.h"

class TimedClient : public SenderConnection {
public:
    using SenderConnection::SenderConnection;
    // Returns the exit code.
    int Run();

private:
    void SendName();
    void SendAnnouncement();
    int RefuseHeld();
    int SendBody();
    void ShowProgress(int64_t sent);

    __timeb64 startTime;
    __timeb64 endTime;
    int lastPercent;
};

// The object lives on main's stack, and Windows gives a thread 1 MiB of it.
static_assert(sizeof(TimedClient) <= 512 * 1024, "the sender must fit on a 1 MiB stack");

// The whole percentage of size that sent is: floor(sent * 100 / size), the
// product in 64 bits. size must not be 0.
int Percent(int64_t sent, int64_t size);

// Seconds from start to end, to the millisecond; negative when the clock went
// back. Not rounded before the division.
double ElapsedSeconds(const __timeb64& start, const __timeb64& end);
