// Opening the file a sender sends.
#pragma once

#include "file_size.h"

#include <cstdint>
#include <cstdio>

// Opens the regular file under path for reading, unbuffered, and sets size to
// its size. Null when it cannot: with size NOT_A_FILE when the name is no
// regular file (a directory, a FIFO, a socket, a device) or, on Linux, one
// of the kernel's file systems whose sizes say nothing (/proc, /sys), which
// is looked at without ever waiting on it and never read; else with errno
// telling why it does not open.
FILE* OpenForReading(const char* path, int64_t& size);
