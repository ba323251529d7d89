// The one place that knows which platform we are on. The rest of the code is
// written against the Windows interfaces; on Linux our own layer provides them.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <sys/timeb.h>
#else
#include "winlayer.h"
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#endif

#include <cstdint>
#include <cstdio>

// Run first in every main. A program started with a standard stream closed
// would get its first socket on that descriptor, and text meant for the
// console would go onto a connection or into a stored file: each of
// descriptors 0 to 2 that is closed is opened on the null device. Without
// one to open the program cannot run safely and ends with exit code 1.
// Windows needs nothing: its sockets are no run-time descriptors, and the
// run-time keeps 0 to 2 for the console even when the program has none.
inline void OpenStandardStreams()
{
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) exit(1);
    }
#endif
}

// Moves a stream to a 64-bit offset: the run-time's fseek takes a long, which
// holds 32 bits on Windows.
inline int SeekFile(FILE* file, int64_t offset, int origin)
{
#ifdef _WIN32
    return _fseeki64(file, offset, origin);
#else
    return fseeko(file, (off_t)offset, origin);
#endif
}

// Lets a restarted receiver bind its port again at once. Linux keeps a closed
// port in TIME_WAIT otherwise; its SO_REUSEADDR still refuses a second
// listener. On Windows the same option would let two receivers share the
// port, so nothing is set there.
inline void AllowQuickRebind(SOCKET s)
{
#ifndef _WIN32
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#else
    (void)s;
#endif
}
