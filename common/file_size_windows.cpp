#include "file_size.h"

#include "platform.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

int64_t StreamSize(FILE* stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return (int64_t)st.st_size;
}

int64_t EntrySize(const char* path)
{
    // _stat64 would follow a link; the attributes are the entry's own.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = EINVAL;
        return NOT_A_FILE;
    }
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if ((st.st_mode & _S_IFMT) == _S_IFREG) return (int64_t)st.st_size;
    errno = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
    return NOT_A_FILE;
}

// The run-time's fseek takes a 32-bit long there.
bool SeekStream(FILE* stream, int64_t offset)
{
    return _fseeki64(stream, offset, SEEK_SET) == 0;
}
