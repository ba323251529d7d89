#include "console.h"
#include "texts.h"
#include "timed_client.h"

int main(int argc, char** argv)
{
    StartSenderConsole();
    AnswerArguments(argc, argv, "regatta", TEXT_USAGE_REGATTA);
    TimedClient sender;
    return sender.Run();
}
