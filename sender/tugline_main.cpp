#include "platform.h"
#include "resume_client.h"

int main()
{
    OpenStandardStreams();
    // The dots are many: they are buffered and shown by LiveOutput.
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    ResumeClient Client;
    Client.Run();
    return 0;
}
