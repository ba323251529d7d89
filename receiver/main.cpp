#include "platform.h"
#include "protocol.h"
#include "receive_server.h"

#include <cstdio>

int main()
{
    OpenStandardStreams();
    // Each message is flushed whole as it is printed (PrintNow), so that a
    // receiver whose output goes to a file loses no line when it is stopped.
    static char outputBuffer[4096];
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    ReceiveServer process(RECEIVER_ADDRESS, RECEIVER_PORT);
    process.Run();
}
