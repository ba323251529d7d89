// The file a sender sends.
#pragma once

#include "platform.h"
#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens the named file for reading, with buffer as its stream buffer. Ends the
// program with exit code 1 when the file does not open ("파일 읽기 실패"), or
// when its size is 2 GiB or more or cannot be learned, so that no name block
// goes out for a file that cannot be announced.
FILE* OpenLocalFile(const char* name, char* buffer, size_t bufferSize);

// The body's pieces: the file from an offset on, piece after piece. Where the
// platform can send straight from a file, a piece of up to 1 MiB goes from
// the file to the connection and never passes through buf; elsewhere each
// piece is read into buf (bufSize bytes, a whole number of chunks) and sent
// from there. The stream must stand at offset.
class FilePieces {
public:
    FilePieces(FILE* file, WireCount offset, char* buf, int bufSize);
    // The length of the next piece: a whole number of chunks while room (the
    // bytes a wire count still holds) has space for all of them, else one
    // chunk; fewer only at the end of the file. 0 there, and 0 when the piece
    // does not fit in room, where the body ends.
    int Next(WireCount room);
    // Hands bytes [sent, count) of the piece to one send; returns its result.
    // 0 when the file ended before the piece did (it shrank meanwhile).
    int Send(SOCKET s, int sent, int count);

private:
    FILE* file;
    int64_t start;
    int length;
    char* buf;
    int bufSize;
    bool direct;
};

// Prints the file error line after a body whose reads came to another count
// than announced; called right after the last read. The system's reason when
// a read failed, else reason, one of ours that says what happened instead.
void ShowBodyShortfall(FILE* file, const char* reason);

// How many chunks of a piece of count bytes are sent in full once its first
// sent bytes are: the whole chunks, and at the end the last, shorter one.
int ChunksSent(int sent, int count);
