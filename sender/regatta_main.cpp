/*
 * Sends one whole file, timed; the arguments are handled before the constructor prompts and
 * connects.
 */
#include "console.h"
#include "texts.h"
#include "timed_client.h"

int main(int argc, char** argv)
{
    StartSenderConsole();
    bool verify = AnswerArguments(argc, argv, "regatta", TEXT_USAGE_REGATTA, true);
    TimedClient sender(verify);
    return sender.Run();
}
