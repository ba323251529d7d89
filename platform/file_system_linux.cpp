#include "file_system.h"

#include "append_try.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The size of a regular file; NOT_A_FILE, with errno set, for anything else
// (ELOOP for a symbolic link, which lstat shows).
int64_t RegularSize(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return (int64_t)st.st_size;
    errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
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

// What stands under path now, opened without waiting and without following
// a link; made when there is nothing. -1 when it does not open, errno
// telling why (EEXIST or ENOENT when an entry came or went meanwhile).
int OpenEntry(const char* path, bool& created)
{
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, flags);
    created = fd < 0 && errno == ENOENT;
    if (created) fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    return fd;
}

// Waits until no other open file holds the file. The lock is on the one byte
// at 2^63 - 1, where no file's length reaches, so no append of any program
// meets it. A file system without such locks is used as it is.
void Hold(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = INT64_MAX;
    lock.l_len = 1;
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

// Whether path still names the file that was opened.
bool StillNamed(const char* path, const struct stat& opened)
{
    struct stat named;
    return lstat(path, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

void CloseKeepingErrno(int fd)
{
    int reason = errno;
    close(fd);
    errno = reason;
}

} // namespace

int64_t EntrySize(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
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
        CloseKeepingErrno(fd);
        return nullptr;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    size = (int64_t)st.st_size;
    return file;
}

AppendTry TryOpenForAppend(const char* path, AppendFile& file)
{
    bool created = false;
    int fd = OpenEntry(path, created);
    if (fd < 0 && (errno == EEXIST || errno == ENOENT)) return AppendTry::AGAIN;
    if (fd < 0) return errno == ELOOP ? AppendTry::NO_FILE : AppendTry::FAILED;
    // The entry may have changed since: a FIFO that came meanwhile must not
    // make the open wait for a reader, nor a terminal become ours.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return AppendTry::FAILED;
    }
    if (RegularSize(st) == NOT_A_FILE) {
        CloseKeepingErrno(fd);
        return AppendTry::NO_FILE;
    }
    Hold(fd);
    // Writes wait for the disk as usual again; the append mode stays.
    if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
        CloseKeepingErrno(fd);
        return AppendTry::FAILED;
    }
    file.handle = fd;
    file.created = created;
    return AppendTry::OPENED;
}

bool StillNamesFile(const char* path, AppendFile file)
{
    struct stat st;
    return fstat((int)file.handle, &st) == 0 && StillNamed(path, st);
}

int64_t AppendFileSize(AppendFile file)
{
    struct stat st;
    if (fstat((int)file.handle, &st) != 0) return -1;
    return (int64_t)st.st_size;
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

// The name is removed before the close lets a waiting receiver go on, which
// then finds no file and makes its own.
void CloseUnusedFile(const char* path, AppendFile file)
{
    int fd = (int)file.handle;
    struct stat st;
    if (file.created && fstat(fd, &st) == 0 && st.st_size == 0 && StillNamed(path, st)) unlink(path);
    close(fd);
}

bool IsDeviceName(const char*)
{
    return false;
}
