#include "body_pipe.h"

// Windows has no call that moves socket bytes into a file inside the
// kernel: the receiver always takes its plain loop.
bool OpenBodyPipe(BodyPipe&, FILE*)
{
    return false;
}

void CloseBodyPipe(BodyPipe&, FILE*) {}

int ReceiveIntoPipe(SOCKET, BodyPipe&, int, int)
{
    return SOCKET_ERROR;
}

int WritePipeToFile(BodyPipe&, FILE*, int)
{
    return 0;
}

bool FileRefusesPipe(int)
{
    return false;
}

bool ReadFromPipe(BodyPipe&, char*, int)
{
    return false;
}
