/*
 * Sizes come from fstat and lstat metadata alone, so asking for one never moves a stream's
 * position.
 */
#include "file_size.h"

#include "regular_size_linux.h"

#include <cerrno>
#include <sys/stat.h>

int64_t StreamSize(FILE* stream)
{
    struct stat st;
    // Bytes still waiting in the stream's stdio buffer are not counted.
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (int64_t)st.st_size;
}

int64_t EntrySize(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    return RegularSize(st);
}

bool SeekStream(FILE* stream, int64_t offset)
{
    return fseeko(stream, (off_t)offset, SEEK_SET) == 0;
}
