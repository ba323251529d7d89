#include "read_file.h"

#include "file_size.h"

#include <cerrno>

// No open through a file name waits here: a named pipe that has no free
// instance refuses at once, and a device opens at once too. What can wait is
// a read (a pipe whose server writes nothing, the console, a serial port), so
// the stream is looked at before anything reads it and every stream but a
// file on disk is closed unread.
FILE* OpenForReading(const char* path, int64_t& size)
{
    size = -1;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        // A directory does not open as a stream at all (EACCES): what stands
        // there decides, and the open's reason stays for anything else.
        int reason = errno;
        if (EntrySize(path) == NOT_A_FILE) size = NOT_A_FILE;
        errno = reason;
        return nullptr;
    }
    size = StreamSize(file);
    if (size < 0) {
        size = NOT_A_FILE;
        fclose(file);
        return nullptr;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
}
