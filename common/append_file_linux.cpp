#include "append_file.h"

#include "regular_size_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool OpenForAppend(const char* path, AppendFile& file)
{
    if (EntrySize(path) == NOT_A_FILE) return false;
    // The entry may have changed since: a FIFO that came meanwhile must not
    // make the open wait for a reader, nor a terminal become ours.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Writes wait for the disk as usual again; the append mode stays.
    struct stat st;
    if (fstat(fd, &st) != 0 || RegularSize(st) == NOT_A_FILE || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        int reason = errno;
        close(fd);
        errno = reason;
        return false;
    }
    file.handle = fd;
    return true;
}

bool AppendBytes(AppendFile file, const char* bytes, int length)
{
    while (length > 0) {
        ssize_t n = write((int)file.handle, bytes, (size_t)length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        length -= (int)n;
    }
    return true;
}

bool CloseAppendFile(AppendFile file)
{
    return close((int)file.handle) == 0;
}
