// Learning the size of a file without reading it, and moving in it, with
// 64-bit sizes and positions on every platform.
#pragma once

#include <cstdint>
#include <cstdio>

// The size in bytes of the regular file behind an open stream; -1 when the
// stream is no regular file (a directory, a device) or its size cannot be
// learned.
int64_t StreamSize(FILE* stream);

// What EntrySize returns for an entry that is there but is no regular file.
constexpr int64_t NOT_A_FILE = -2;

// The size in bytes of the entry under path, learned without opening it (so
// it needs no read permission and never waits on a FIFO). 0 when there is no
// entry of that name; NOT_A_FILE for a symbolic link (on Windows any reparse
// point: it is not followed), a directory, a FIFO, a socket or a device, with
// errno set to say so; -1 when the entry's size cannot be learned, errno
// telling why.
int64_t EntrySize(const char* path);

// Moves the stream to offset bytes from the start of its file. False, with
// errno set, when it cannot (an offset beyond what the file system lets a
// file reach, say); the stream then stands where it stood.
bool SeekStream(FILE* stream, int64_t offset);
