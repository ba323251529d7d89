#include "local_file.h"

#include "direct_transfer.h"
#include "file_size.h"
#include "platform.h"
#include "protocol.h"
#include "texts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

FILE* OpenLocalFile(const char* name, char* buffer, size_t bufferSize, int64_t& size)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr) {
        fflush(stdout);
        perror(TEXT_FILE_READ_FAILURE);
        exit(1);
    }
    setvbuf(file, buffer, _IOFBF, bufferSize);
    size = StreamSize(file);
    if (size < 0) {
        fflush(stdout);
        fprintf(stderr, TEXT_FILE_TOO_LARGE, name);
        exit(1);
    }
    if (size >= LARGE_FILE_MIN && strlen(name) > (size_t)LARGE_NAME_MAX_LENGTH) {
        fflush(stdout);
        fputs(TEXT_LARGE_NAME_TOO_LONG, stderr);
        exit(1);
    }
    return file;
}

FilePieces::FilePieces(FILE* stream, int64_t offset, char* buffer, int size)
    : file(stream), start(offset), length(0), buf(buffer), bufSize(size), direct(CanSendFromFile())
{
}

int FilePieces::Next(int64_t room)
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
    int code = errno;
    bool failed = ferror(file) != 0;
    fflush(stdout);
    if (failed) {
        errno = code;
        perror(TEXT_FILE_IO_ERROR);
    } else {
        fprintf(stderr, "%s: %s\n", TEXT_FILE_IO_ERROR, reason);
    }
}

int ChunksSent(int sent, int count)
{
    return sent == count ? (count + CHUNK_SIZE - 1) / CHUNK_SIZE : sent / CHUNK_SIZE;
}

namespace {
constexpr unsigned long long FLUSH_INTERVAL_MS = 40;
}

LiveOutput::LiveOutput() : terminal(_isatty(_fileno(stdout)) != 0), lastFlush(GetTickCount64()) {}

void LiveOutput::Pulse()
{
    if (!terminal) return;
    unsigned long long now = GetTickCount64();
    if (now - lastFlush < FLUSH_INTERVAL_MS) return;
    fflush(stdout);
    lastFlush = now;
}
