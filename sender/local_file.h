// The file a sender sends.
#pragma once

#include "protocol.h"

#include <cstddef>
#include <cstdio>

// Opens the named file for reading, with buffer as its stream buffer. Ends the
// program with exit code 1 when the file does not open ("파일 읽기 실패"), or
// when its size is 2 GiB or more or cannot be learned, so that no name block
// goes out for a file that cannot be announced.
FILE* OpenLocalFile(const char* name, char* buffer, size_t bufferSize);

// Reads the next piece of the body into buffer: size bytes, a whole number of
// chunks, while room (the bytes a wire count still holds) has space for all
// of them, else one chunk. Returns the bytes read: fewer only at the end of
// the file; 0 there, and 0 when the piece does not fit in room, where the
// body ends.
int ReadPiece(FILE* file, char* buffer, int size, WireCount room);

// Prints the file error line after a body whose reads came to another count
// than announced; called right after the last read. The system's reason when
// a read failed, else reason, one of ours that says what happened instead.
void ShowBodyShortfall(FILE* file, const char* reason);

// How many chunks of a piece of count bytes are sent in full once its first
// sent bytes are: the whole chunks, and at the end the last, shorter one.
int ChunksSent(int sent, int count);

// Shows output that must be seen as it happens (the senders' dots) on a
// terminal, at most every few tens of milliseconds; into a pipe or a file it
// leaves the output to the stream's own buffering.
class LiveOutput {
public:
    LiveOutput();
    void Pulse();

private:
    bool terminal;
    unsigned long long lastFlush;
};
