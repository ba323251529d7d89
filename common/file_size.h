#pragma once

#include <cstdint>
#include <cstdio>

// The size in bytes of the regular file behind an open stream, learned without
// reading it; -1 when the stream is no regular file (a directory, a device) or
// its size cannot be learned.
int64_t StreamSize(FILE* stream);
