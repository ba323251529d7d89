// Moving body bytes between the connection and a file without passing them
// through our own buffers, where the platform has calls for it: sendfile, and
// splice through a pipe, on Linux. Elsewhere there are none; the callers then
// take their plain loop of fread and send, or recv and fwrite, through their
// buffers. Each call here does one platform thing and nothing else.
#pragma once

#include "platform.h"
#include "protocol.h"

#include <cstdint>
#include <cstdio>

// The largest piece one direct call moves: few calls per file, and the bytes
// never touch the programs' memory, so it costs them none.
constexpr int DIRECT_PIECE_SIZE = 256 * CHUNK_SIZE;

// Whether the platform can send straight from a file.
bool CanSendFromFile();

// How many bytes the file holds from offset on, at most count.
int FileBytesAt(FILE* file, int64_t offset, int count);

// Hands up to count bytes of the file, from offset on, to the connection,
// and leaves the file's position behind them. Returns the bytes it took (0
// when the file ends at offset), or SOCKET_ERROR.
int SendFromFile(SOCKET s, FILE* file, int64_t offset, int count);

// A pipe that holds the body between the connection and the file: bytes stay
// in the kernel, and only whole chunks go on to the file.
struct BodyPipe {
    int readEnd;
    int writeEnd;
    int capacity;
};

// Opens the pipe and readies file (opened for appending) to take bytes from
// it at its end. False, with nothing open, where the platform has no pipe of
// this kind or the file cannot take them: the caller takes its plain loop.
bool OpenBodyPipe(BodyPipe& pipe, FILE* file);
void CloseBodyPipe(BodyPipe& pipe);

// Moves what the connection has, at most length bytes, into the pipe, which
// holds staged bytes already; scratch (at least CHUNK_SIZE bytes) serves when
// the pipe must be packed first. Returns the bytes moved, 0 at the end of the
// stream, or SOCKET_ERROR as recv does.
int ReceiveIntoPipe(SOCKET s, BodyPipe& pipe, int length, int staged, char* scratch);

// Moves the first length bytes of the pipe to the end of the file. False,
// with errno set, when a write fails.
bool WritePipeToFile(BodyPipe& pipe, FILE* file, int length);
