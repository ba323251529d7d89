#include "append_file.h"

#include "file_size.h"

// No FIFO or socket is reached through a plain file name on Windows, and the
// device names are refused before: the run-time's open is safe here.
FILE* OpenForAppend(const char* path)
{
    if (EntrySize(path) == NOT_A_FILE) return nullptr;
    return fopen(path, "ab");
}
