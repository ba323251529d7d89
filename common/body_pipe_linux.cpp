#include "body_pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool OpenBodyPipe(BodyPipe& pipe, FILE* file)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.readEnd = ends[0];
    pipe.writeEnd = ends[1];
    // The pipe as large as the system lets it be, so that a call moves much.
    fcntl(pipe.writeEnd, F_SETPIPE_SZ, BODY_PIPE_SIZE);
    pipe.capacity = fcntl(pipe.writeEnd, F_GETPIPE_SZ);
    // splice writes to no file opened for appending: the pipe's bytes are
    // written at the file's end instead, found anew before each write.
    int fd = fileno(file);
    int flags = fcntl(fd, F_GETFL);
    if (pipe.capacity < 2 * CHUNK_SIZE || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_APPEND) == -1) {
        close(pipe.readEnd);
        close(pipe.writeEnd);
        return false;
    }
    return true;
}

void CloseBodyPipe(BodyPipe& pipe, FILE* file)
{
    close(pipe.readEnd);
    close(pipe.writeEnd);
    int fd = fileno(file);
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_APPEND);
}

// A pipe counts its slots, not bytes: a sender that trickles tiny segments
// fills every slot with a few bytes. Rewriting them packs them into one.
static bool PackPipe(BodyPipe& pipe, int staged)
{
    return read(pipe.readEnd, pipe.packing, (size_t)staged) == staged &&
           write(pipe.writeEnd, pipe.packing, (size_t)staged) == staged;
}

int ReceiveIntoPipe(SOCKET s, BodyPipe& pipe, int length, int staged)
{
    // The pipe never blocks the call: only the connection does. Less than a
    // chunk is staged, so a pack always frees slots.
    const unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    ssize_t n = splice(s, nullptr, pipe.writeEnd, nullptr, (size_t)length, flags);
    if (n == -1 && errno == EAGAIN && PackPipe(pipe, staged)) {
        n = splice(s, nullptr, pipe.writeEnd, nullptr, (size_t)length, flags);
    }
    return (int)n;
}

int WritePipeToFile(BodyPipe& pipe, FILE* file, int length)
{
    int fd = fileno(file);
    int moved = 0;
    while (moved < length) {
        if (lseek(fd, 0, SEEK_END) == -1) return moved;
        ssize_t n = splice(pipe.readEnd, nullptr, fd, nullptr, (size_t)(length - moved), SPLICE_F_MOVE);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return moved;
        }
        moved += (int)n;
    }
    return moved;
}

bool FileRefusesPipe(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool ReadFromPipe(BodyPipe& pipe, char* buffer, int length)
{
    while (length > 0) {
        ssize_t n = read(pipe.readEnd, buffer, (size_t)length);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        buffer += n;
        length -= (int)n;
    }
    return true;
}
