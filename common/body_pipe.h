// The receiver's body through the kernel, where the platform can move it so:
// from the connection into a pipe with splice, and from the pipe on to the
// file, so that the bytes never pass through the program's memory. Linux has
// the calls; elsewhere OpenBodyPipe says no and the receiver takes its plain
// loop of recv and fwrite. Each call here does one platform thing.
#pragma once

#include "platform.h"
#include "protocol.h"

#include <cstdio>

// The most that one call moves into the pipe, and the pipe's wanted size.
constexpr int BODY_PIPE_SIZE = 256 * CHUNK_SIZE;

struct BodyPipe {
    int readEnd;
    int writeEnd;
    int capacity;
    // Where the staged bytes go while the pipe is packed (ReceiveIntoPipe).
    char packing[CHUNK_SIZE];
};

// Opens the pipe and readies file (opened for appending) to take bytes from
// it. False, with nothing open or changed, where the platform has no such
// pipe: the caller takes its plain loop.
bool OpenBodyPipe(BodyPipe& pipe, FILE* file);
// Closes the pipe and makes file append again, as it did before the pipe.
void CloseBodyPipe(BodyPipe& pipe, FILE* file);

// Moves what the connection has, at most length bytes, into the pipe, which
// holds staged bytes already, fewer than a chunk. Returns the bytes moved,
// SOCKET_ERROR as recv does, or 0 where the connection gives no more this
// way: at the end of the stream, and at an urgent mark, which only recv
// passes (it skips the urgent byte, which is no part of the stream).
int ReceiveIntoPipe(SOCKET s, BodyPipe& pipe, int length, int staged);

// Moves the first length bytes of the pipe to the end of the file as it is
// at that moment, so that what another writer appended meanwhile stays.
// Returns the bytes moved; fewer than length, with errno set, when a write
// failed.
int WritePipeToFile(BodyPipe& pipe, FILE* file, int length);

// Whether errno after a failed WritePipeToFile says that the file takes no
// bytes from a pipe (its file system cannot): the bytes are still in the
// pipe, and the plain loop can store them.
bool FileRefusesPipe(int error);

// Reads length bytes out of the pipe into buffer. False, with errno set,
// when fewer came.
bool ReadFromPipe(BodyPipe& pipe, char* buffer, int length);
