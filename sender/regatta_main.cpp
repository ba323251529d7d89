#include "platform.h"
#include "timed_client.h"

int main()
{
    OpenStandardStreams();
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    TimedClient sender;
    sender.Run();
    return 0;
}
