#include "console.h"
#include "resume_client.h"

int main()
{
    StartSenderConsole();
    ResumeClient Client;
    Client.Run();
    return 0;
}
