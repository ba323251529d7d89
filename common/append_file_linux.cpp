#include "append_file.h"

#include "regular_size_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* OpenForAppend(const char* path)
{
    if (EntrySize(path) == NOT_A_FILE) return nullptr;
    // The entry may have changed since: a FIFO that came meanwhile must not
    // make the open wait for a reader, nor a terminal become ours.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || RegularSize(st) == NOT_A_FILE || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    FILE* file = fdopen(fd, "ab");
    if (file == nullptr) close(fd);
    return file;
}
