#include "timed_client.h"

int main()
{
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    TimedClient sender;
    sender.Run();
    return 0;
}
