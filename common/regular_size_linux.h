// Shared by the Linux sources of file_size.h, append_file.h and read_file.h.
#pragma once

#include "file_size.h"

#include <cerrno>
#include <sys/stat.h>

// The size of a regular file; NOT_A_FILE, with errno set, for anything else
// (ELOOP for a symbolic link, which lstat shows).
inline int64_t RegularSize(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return (int64_t)st.st_size;
    errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return NOT_A_FILE;
}
