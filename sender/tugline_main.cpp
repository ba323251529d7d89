/*
 * Resumes one file's transfer; the destructor closes the socket once Run has returned the exit
 * code.
 */
#include "console.h"
#include "texts.h"
#include "resume_client.h"

int main(int argc, char** argv)
{
    StartSenderConsole();
    bool verify = AnswerArguments(argc, argv, "tugline", TEXT_USAGE_TUGLINE, true);
    ResumeClient Client(verify);
    return Client.Run();
}
