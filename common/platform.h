// The Windows interfaces the code is written against: the system's own on
// Windows, our layer of them (winlayer/) on Linux. This is the one header
// that asks which platform it is on; every other difference is an interface
// of its own with a source for each platform, which the build picks.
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
