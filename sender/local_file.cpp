#include "local_file.h"

#include "console.h"
#include "exit_codes.h"
#include "file_size.h"
#include "platform.h"
#include "protocol.h"
#include "read_file.h"
#include "texts.h"

FILE* OpenLocalFile(const char* name, int64_t& size)
{
    FILE* file = OpenForReading(name, size);
    if (file == nullptr && size == NOT_A_FILE) Refuse(EXIT_REFUSED, TEXT_SIZE_UNKNOWN, name);
    if (file == nullptr) RefuseFile(TEXT_FILE_READ_FAILURE);
    return file;
}

FilePieces::FilePieces(FILE* stream, char* buffer, int size) : file(stream), buf(buffer), bufSize(size) {}

int FilePieces::Next(int64_t room)
{
    int want = room >= bufSize ? bufSize : CHUNK_SIZE;
    int length = (int)fread(buf, 1, (size_t)want, file);
    return length > room ? 0 : length;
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
