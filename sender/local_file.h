// The file a sender sends.
#pragma once

#include "platform.h"
#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The most of the body that one read takes from the file and one send hands
// on: large pieces keep the calls few and let the receiver's batches fill;
// the buffer sits on the stack, within the senders' memory ceiling
// (bench/README.md has the figures of both).
constexpr int BODY_PIECE_SIZE = 64 * CHUNK_SIZE;

// Opens the named file for reading, unbuffered: the body is read in large
// pieces straight into the sender's own buffer; sets size to its size. Ends
// the program with exit code 1 when the file does not open ("파일 읽기
// 실패"), or when it is no regular file (a directory, a FIFO, a device: its
// size cannot be learned, and a read could wait for ever), so that no name
// block goes out for a file that cannot be announced.
FILE* OpenLocalFile(const char* name, int64_t& size);

// The body's pieces: the file from where its stream stands on, each piece
// read into buf (bufSize bytes, a whole number of chunks) and sent from there.
// The bytes are copied when they are read, so a file rewritten after that
// cannot change what the receiver gets, however long the bytes wait in the
// connection's buffers.
class FilePieces {
public:
    FilePieces(FILE* file, char* buf, int bufSize);
    // The length of the next piece: a whole number of chunks while room (the
    // bytes a count still holds) has space for all of them, else one chunk;
    // fewer only at the end of the file. 0 there, and 0 when the piece does
    // not fit in room, where the body ends.
    int Next(int64_t room);
    // Hands bytes [sent, count) of the piece to one send; returns its result.
    int Send(SOCKET s, int sent, int count);

private:
    FILE* file;
    char* buf;
    int bufSize;
};

// Prints the file error line after a body whose reads came to another count
// than announced; called right after the last read. The system's reason when
// a read failed, else reason, one of ours that says what happened instead.
void ShowBodyShortfall(FILE* file, const char* reason);

// How many chunks of a piece of count bytes are sent in full once its first
// sent bytes are: the whole chunks, and at the end the last, shorter one.
int ChunksSent(int sent, int count);
