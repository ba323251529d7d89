#include "local_file.h"

#include "console.h"
#include "exit_codes.h"
#include "files.h"
#include "texts.h"

#include <cstdlib>

FILE* OpenLocalFile(const char* name, int64_t& size)
{
    FILE* file = OpenForReading(name, size);
    if (file != nullptr) return file;
    if (size == NOT_A_FILE) Refuse(EXIT_REFUSED, TEXT_SIZE_UNKNOWN, name);
    PrintFileError(TEXT_FILE_READ_FAILURE);
    exit(EXIT_REFUSED);
}

int64_t BytesToAnnounce(FILE* file, int64_t known, int64_t offset, int64_t max)
{
    int64_t size = StreamSize(file);
    int64_t bytes = (size >= 0 ? size : known) - offset;
    return bytes > max ? max : bytes;
}

int ReadPiece(FILE* file, char* buf, int size, int64_t room)
{
    int want = room >= size ? size : CHUNK_SIZE;
    int length = (int)fread(buf, 1, (size_t)want, file);
    return length > room ? 0 : length;
}

void ShowBodyShortfall(FILE* file, const char* reason)
{
    if (ferror(file) != 0) {
        PrintFileError(TEXT_FILE_IO_ERROR);
    } else {
        PrintError("%s: %s\n", TEXT_FILE_IO_ERROR, reason);
    }
}
