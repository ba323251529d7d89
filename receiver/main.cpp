#include "console.h"
#include "protocol.h"
#include "receive_server.h"

int main()
{
    StartReceiverConsole();
    ReceiveServer process(RECEIVER_ADDRESS, RECEIVER_PORT);
    process.Run();
}
