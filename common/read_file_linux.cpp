#include "read_file.h"

#include "regular_size_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opened without blocking, since the open of a FIFO waits for a writer and
// a device may wait too; the file is looked at before anything reads it.
FILE* OpenForReading(const char* path, int64_t& size)
{
    size = -1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || RegularSize(st) == NOT_A_FILE || fcntl(fd, F_SETFL, 0) != 0) {
        size = NOT_A_FILE;
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        int reason = errno;
        close(fd);
        errno = reason;
        return nullptr;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    size = (int64_t)st.st_size;
    return file;
}
