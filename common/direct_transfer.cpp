#include "direct_transfer.h"

#include "file_size.h"

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

bool CanSendFromFile()
{
    return true;
}

int FileBytesAt(FILE* file, int64_t offset, int count)
{
    int64_t size = StreamSize(file);
    if (size <= offset) return 0;
    return size - offset < count ? (int)(size - offset) : count;
}

int SendFromFile(SOCKET s, FILE* file, int64_t offset, int count)
{
    // From the file's own position, which then follows the bytes sent as a
    // read would leave it: what watches the sender sees how far it has got.
    int fd = fileno(file);
    if (lseek(fd, (off_t)offset, SEEK_SET) == -1) return SOCKET_ERROR;
    return (int)sendfile(s, fd, nullptr, (size_t)count);
}

bool OpenBodyPipe(BodyPipe& pipe, FILE* file)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.readEnd = ends[0];
    pipe.writeEnd = ends[1];
    // The pipe as large as the system lets it be, so that a call moves much.
    fcntl(pipe.writeEnd, F_SETPIPE_SZ, DIRECT_PIECE_SIZE);
    pipe.capacity = fcntl(pipe.writeEnd, F_GETPIPE_SZ);
    // splice writes to no file opened for appending: the file is written at
    // its end instead, which is where appending writes too.
    int fd = fileno(file);
    int flags = fcntl(fd, F_GETFL);
    if (pipe.capacity < CHUNK_SIZE || flags == -1 || lseek(fd, 0, SEEK_END) == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_APPEND) == -1) {
        CloseBodyPipe(pipe);
        return false;
    }
    return true;
}

void CloseBodyPipe(BodyPipe& pipe)
{
    close(pipe.readEnd);
    close(pipe.writeEnd);
}

// A pipe counts its slots, not bytes: a sender that trickles tiny segments
// fills every slot with a few bytes. Rewriting them packs them into one.
static bool PackPipe(BodyPipe& pipe, int staged, char* scratch)
{
    return read(pipe.readEnd, scratch, (size_t)staged) == staged &&
           write(pipe.writeEnd, scratch, (size_t)staged) == staged;
}

int ReceiveIntoPipe(SOCKET s, BodyPipe& pipe, int length, int staged, char* scratch)
{
    // The pipe never blocks the call: only the connection does. Before each
    // call less than a chunk is staged, so a pack always frees slots.
    ssize_t n = splice(s, nullptr, pipe.writeEnd, nullptr, (size_t)length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n == -1 && errno == EAGAIN && staged < CHUNK_SIZE && PackPipe(pipe, staged, scratch)) {
        n = splice(s, nullptr, pipe.writeEnd, nullptr, (size_t)length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    }
    return (int)n;
}

bool WritePipeToFile(BodyPipe& pipe, FILE* file, int length)
{
    while (length > 0) {
        ssize_t n = splice(pipe.readEnd, nullptr, fileno(file), nullptr, (size_t)length, SPLICE_F_MOVE);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        length -= (int)n;
    }
    return true;
}
#else
bool CanSendFromFile()
{
    return false;
}

int FileBytesAt(FILE*, int64_t, int)
{
    return 0;
}

int SendFromFile(SOCKET, FILE*, int64_t, int)
{
    return SOCKET_ERROR;
}

bool OpenBodyPipe(BodyPipe&, FILE*)
{
    return false;
}

void CloseBodyPipe(BodyPipe&) {}

int ReceiveIntoPipe(SOCKET, BodyPipe&, int, int, char*)
{
    return SOCKET_ERROR;
}

bool WritePipeToFile(BodyPipe&, FILE*, int)
{
    return false;
}
#endif
