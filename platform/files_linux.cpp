#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The size of a regular file; NOT_A_FILE, with errno set, for anything else.
int64_t RegularSize(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return (int64_t)st.st_size;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return NOT_A_FILE;
}

// The kernel's own file systems give their files sizes that say nothing of
// what a read yields: 0 for the texts of /proc, a page for those of /sys.
bool SizeSaysNothing(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: return true;
    default: return false;
    }
}

} // namespace

int64_t EntrySize(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    return RegularSize(st);
}

int64_t StreamSize(FILE* stream)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (int64_t)st.st_size;
}

bool SeekStream(FILE* stream, int64_t offset)
{
    return fseeko(stream, (off_t)offset, SEEK_SET) == 0;
}

// Opened without blocking, since the open of a FIFO waits for a writer and
// a device may wait too; the file is looked at before anything reads it.
FILE* OpenForReading(const char* path, int64_t& size)
{
    size = -1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || RegularSize(st) == NOT_A_FILE || SizeSaysNothing(fd) ||
        fcntl(fd, F_SETFL, 0) != 0) {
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

bool IsDeviceName(const char*)
{
    return false;
}
