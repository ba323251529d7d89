#include "file_size.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
int64_t StreamSize(FILE* stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return (int64_t)st.st_size;
}

int64_t EntrySize(const char* path)
{
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if ((st.st_mode & _S_IFMT) == _S_IFREG) return (int64_t)st.st_size;
    errno = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
    return NOT_A_FILE;
}

// No FIFO or socket is reached through a plain file name on Windows, and the
// device names are refused before: the run-time's open is safe here.
FILE* OpenForAppend(const char* path)
{
    if (EntrySize(path) == NOT_A_FILE) return nullptr;
    return fopen(path, "ab");
}
#else
#include <fcntl.h>
#include <unistd.h>

int64_t StreamSize(FILE* stream)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (int64_t)st.st_size;
}

namespace {

// The size of a regular file; NOT_A_FILE, with errno set, for anything else.
int64_t RegularSize(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return (int64_t)st.st_size;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return NOT_A_FILE;
}

} // namespace

int64_t EntrySize(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    return RegularSize(st);
}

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
#endif
