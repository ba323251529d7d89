/*
 * Prepares the console and handles the arguments before the server binds its socket and serves for
 * ever.
 */
#include "console.h"
#include "protocol.h"
#include "receive_server.h"
#include "texts.h"

int main(int argc, char** argv)
{
    StartReceiverConsole();
    AnswerArguments(argc, argv, "moorage", TEXT_USAGE_MOORAGE, false);
    ReceiveServer process(RECEIVER_ADDRESS, RECEIVER_PORT);
    process.Run();
}
