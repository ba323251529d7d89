#include "local_file.h"

#include "console.h"
#include "exit_codes.h"
#include "file_system.h"
#include "texts.h"

#include <cerrno>
#include <cstdlib>

FILE* OpenLocalFile(const char* name, int64_t& size)
{
    FILE* file = OpenForReading(name, size);
    if (file == nullptr && size == NOT_A_FILE) Refuse(EXIT_REFUSED, TEXT_SIZE_UNKNOWN, name);
    if (file == nullptr) {
        // The name in the prefix, so that the user sees which file did not
        // open: "파일 읽기 실패: NAME: the system's text".
        int reason = errno;
        char prefix[sizeof TEXT_FILE_READ_FAILURE + 2 + NAME_BLOCK_SIZE];
        snprintf(prefix, sizeof prefix, "%s: %s", TEXT_FILE_READ_FAILURE, name);
        errno = reason;
        PrintFileError(prefix);
        exit(EXIT_REFUSED);
    }
    // A size of 0 with bytes behind it is no size (the kernel's text files
    // read so): announced, it would send nothing of them, or more than it said.
    if (size == 0 && fgetc(file) != EOF) Refuse(EXIT_REFUSED, TEXT_SIZE_UNKNOWN, name);
    rewind(file);
    return file;
}

int64_t BytesToAnnounce(FILE* file, int64_t known, int64_t offset, int64_t max)
{
    int64_t size = StreamSize(file);
    int64_t bytes = (size >= 0 ? size : known) - offset;
    return bytes > max ? max : bytes;
}

int ReadPiece(FILE* file, char* buf, int size, int64_t room)
{
    int want = room >= size ? size : (int)room;
    if (want <= 0) return 0;
    return (int)fread(buf, 1, (size_t)want, file);
}

void ShowBodyShortfall(FILE* file, const char* reason)
{
    if (ferror(file) != 0) {
        PrintFileError(TEXT_FILE_IO_ERROR);
    } else {
        PrintError("%s: %s\n", TEXT_FILE_IO_ERROR, reason);
    }
}
