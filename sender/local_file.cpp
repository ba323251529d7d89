#include "local_file.h"

#include "console.h"
#include "direct_transfer.h"
#include "file_size.h"
#include "platform.h"
#include "protocol.h"
#include "texts.h"

#include <cstdlib>

FILE* OpenLocalFile(const char* name, char* buffer, size_t bufferSize)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr) {
        PrintFileError(TEXT_FILE_READ_FAILURE);
        exit(1);
    }
    setvbuf(file, buffer, _IOFBF, bufferSize);
    int64_t size = StreamSize(file);
    if (size < 0 || size > WIRE_COUNT_MAX) {
        PrintError(TEXT_FILE_TOO_LARGE, name);
        exit(1);
    }
    return file;
}

FilePieces::FilePieces(FILE* stream, WireCount offset, char* buffer, int size)
    : file(stream), start(offset), length(0), buf(buffer), bufSize(size), direct(CanSendFromFile())
{
}

int FilePieces::Next(WireCount room)
{
    start += length;
    int size = direct ? DIRECT_PIECE_SIZE : bufSize;
    int want = room >= size ? size : CHUNK_SIZE;
    length = direct ? FileBytesAt(file, start, want) : (int)fread(buf, 1, (size_t)want, file);
    if (length > room) length = 0;
    return length;
}

int FilePieces::Send(SOCKET s, int sent, int count)
{
    if (!direct) return (int)send(s, buf + sent, count - sent, 0);
    int taken = SendFromFile(s, file, start + sent, count - sent);
    if (taken == 0) length = sent;
    return taken;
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
