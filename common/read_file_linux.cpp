#include "read_file.h"

#include "regular_size_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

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
