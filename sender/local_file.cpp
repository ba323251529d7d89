#include "local_file.h"

#include "file_size.h"
#include "platform.h"
#include "protocol.h"
#include "texts.h"

#include <cerrno>
#include <cstdlib>

FILE* OpenLocalFile(const char* name, int64_t& size)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr) {
        fflush(stdout);
        perror(TEXT_FILE_READ_FAILURE);
        exit(1);
    }
    setvbuf(file, nullptr, _IONBF, 0);
    size = StreamSize(file);
    if (size < 0) {
        fflush(stdout);
        fprintf(stderr, TEXT_SIZE_UNKNOWN, name);
        exit(1);
    }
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
