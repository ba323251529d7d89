// The file a sender sends: opened, with its refusals; its size when the
// announcement goes out; its pieces; and the file error line of a body whose
// reads came short of the announcement.
#pragma once

#include "protocol.h"

#include <cstdint>
#include <cstdio>

// The most of the body that one read takes from the file and one send hands
// on: large pieces keep the calls few; into the receiver's appending writes
// 128 KiB measured as fast as 256 KiB, and the buffer sits on the stack, half
// of the senders' own memory.
constexpr int BODY_PIECE_SIZE = 32 * CHUNK_SIZE;

// Opens the named file for reading, unbuffered: the body is read in large
// pieces straight into the sender's own buffer; sets size to its size. Ends
// the program with EXIT_REFUSED when the file does not open ("파일 읽기
// 실패", with the name), or when its size cannot be learned or trusted (a
// directory, a FIFO, a device: a read could wait for ever; a size of 0 that
// a byte follows), so that no name block goes out for a file that cannot be
// announced.
FILE* OpenLocalFile(const char* name, int64_t& size);

// The bytes of the file from offset to its end as it is now (known, the size
// at its opening, when the size cannot be learned again), at most max: a file
// that grew past what a count holds since it was opened is announced as far
// as the count goes.
int64_t BytesToAnnounce(FILE* file, int64_t known, int64_t offset, int64_t max);

// Reads the body's next piece, from where the file stands, into buf (size
// bytes, a whole number of chunks). The bytes are copied when they are read,
// so a file rewritten after that cannot change what the receiver gets,
// however long the bytes wait in the connection's buffers. Returns its
// length: a whole number of chunks while room (the bytes of the announcement
// still to go) has space for all of them, else room; fewer only at the end of
// the file. 0 there, and once room is 0: no byte goes out beyond the
// announcement, however the file has grown.
int ReadPiece(FILE* file, char* buf, int size, int64_t room);

// Prints the file error line after a body whose reads came short of the
// announcement; called right after the last read. The system's reason when
// a read failed, else reason, one of ours that says what happened instead.
void ShowBodyShortfall(FILE* file, const char* reason);
