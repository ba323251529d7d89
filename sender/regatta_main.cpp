#include "console.h"
#include "timed_client.h"

int main()
{
    StartSenderConsole();
    TimedClient sender;
    sender.Run();
    return 0;
}
