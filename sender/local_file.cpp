#include "local_file.h"

#include "console.h"
#include "exit_codes.h"
#include "file_size.h"
#include "platform.h"
#include "protocol.h"
#include "read_file.h"
#include "texts.h"

#include <cerrno>

namespace {

// The perror line with the file's name in its prefix, so that the user sees
// which file did not open: "파일 읽기 실패: NAME: the system's text".
[[noreturn]] void RefuseUnopened(const char* name)
{
    int reason = errno;
    char prefix[sizeof TEXT_FILE_READ_FAILURE + 2 + NAME_BLOCK_SIZE];
    snprintf(prefix, sizeof prefix, "%s: %s", TEXT_FILE_READ_FAILURE, name);
    errno = reason;
    RefuseFile(prefix);
}

} // namespace

FILE* OpenLocalFile(const char* name, int64_t& size)
{
    FILE* file = OpenForReading(name, size);
    if (file == nullptr && size == NOT_A_FILE) Refuse(EXIT_REFUSED, TEXT_SIZE_UNKNOWN, name);
    if (file == nullptr) RefuseUnopened(name);
    // A size of 0 with bytes behind it is no size (the kernel's text files
    // read so): announced, it would send nothing of them, or more than it said.
    if (size == 0 && fgetc(file) != EOF) Refuse(EXIT_REFUSED, TEXT_SIZE_UNKNOWN, name);
    rewind(file);
    return file;
}

FilePieces::FilePieces(FILE* stream, char* buffer, int size) : file(stream), buf(buffer), bufSize(size) {}

int FilePieces::Next(int64_t room)
{
    int want = room >= bufSize ? bufSize : (int)room;
    if (want == 0) return 0;
    return (int)fread(buf, 1, (size_t)want, file);
}

int FilePieces::Send(SOCKET s, int sent, int count)
{
    return (int)send(s, buf + sent, count - sent, 0);
}

void ShowBodyShortfall(FILE* file, const char* reason)
{
    if (ferror(file) != 0) {
        PrintFileError(TEXT_FILE_IO_ERROR);
    } else {
        PrintError("%s: %s\n", TEXT_FILE_IO_ERROR, reason);
    }
}

int ChunksSent(int sent, int count)
{
    return sent == count ? (count + CHUNK_SIZE - 1) / CHUNK_SIZE : sent / CHUNK_SIZE;
}
