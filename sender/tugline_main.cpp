#include "console.h"
#include "texts.h"
#include "resume_client.h"

int main(int argc, char** argv)
{
    StartSenderConsole();
    AnswerArguments(argc, argv, "tugline", TEXT_USAGE_TUGLINE);
    ResumeClient Client;
    return Client.Run();
}
