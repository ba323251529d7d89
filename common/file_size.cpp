#include "file_size.h"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
int64_t StreamSize(FILE* stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return (int64_t)st.st_size;
}
#else
int64_t StreamSize(FILE* stream)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (int64_t)st.st_size;
}
#endif
