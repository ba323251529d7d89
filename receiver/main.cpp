#include "platform.h"
#include "protocol.h"
#include "receive_server.h"

#include <cstdio>

int main()
{
    OpenStandardStreams();
    // Each message goes out as it is printed, so that a receiver whose output
    // goes to a file loses no line when it is stopped from outside.
    setvbuf(stdout, nullptr, _IONBF, 0);
    ReceiveServer process(RECEIVER_ADDRESS, RECEIVER_PORT);
    process.Run();
}
