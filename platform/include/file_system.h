// The files the programs touch, as the system knows them: the receiver's
// stored file, opened for appending only; the sender's file, opened without
// ever waiting; sizes and positions in 64 bits on every platform; and the
// names that reach a device wherever they are opened.
#pragma once

#include <cstdint>
#include <cstdio>

// What EntrySize returns for an entry that is there but is no regular file;
// OpenForReading sets its size to it for such an entry.
constexpr int64_t NOT_A_FILE = -2;

// The size in bytes of the entry under path, learned without opening it (so
// it needs no read permission and never waits on a FIFO). 0 when there is no
// entry of that name; NOT_A_FILE for a symbolic link (on Windows any reparse
// point: it is not followed), a directory, a FIFO, a socket or a device, with
// errno set to say so; -1 when the entry's size cannot be learned, errno
// telling why.
int64_t EntrySize(const char* path);

// The size in bytes of the regular file behind an open stream; -1 when the
// stream is no regular file (a directory, a device) or its size cannot be
// learned.
int64_t StreamSize(FILE* stream);

// Moves the stream to offset bytes from the start of its file. False, with
// errno set, when it cannot (an offset beyond what the file system lets a
// file reach, say); the stream then stands where it stood.
bool SeekStream(FILE* stream, int64_t offset);

// Opens the regular file under path for reading, unbuffered, and sets size to
// its size. Null when it cannot: with size NOT_A_FILE when the name is no
// regular file (a directory, a FIFO, a socket, a device) or, on Linux, one
// of the kernel's file systems whose sizes say nothing (/proc, /sys), which
// is looked at without ever waiting on it and never read; else with errno
// telling why it does not open.
FILE* OpenForReading(const char* path, int64_t& size);

// An open stored file as the platform knows it.
struct AppendFile {
    intptr_t handle;
    // The open made the file: there was no entry of that name.
    bool created;
};

// How OpenForAppend went: OPENED; NO_FILE when the entry is there and is no
// regular file (a symbolic link or, on Windows, any reparse point, a
// directory, a FIFO, a socket, a device); FAILED when it does not open.
// errno says why in both.
enum class AppendOpen { OPENED, NO_FILE, FAILED };

// Opens the regular file under path for appending, creating it when there is
// no entry of that name: the system puts each write at the file's end itself,
// in the same step, so that what another program appends meanwhile is never
// written over. The file is held until it is closed: another receiver of
// ours that opens the same name waits here for that close, and then opens
// the file as the holder left it. The hold is an advisory lock on a byte
// beyond the largest size a file can reach, so another program's reads and
// appends never meet it. A link is never followed and nothing is created
// through one; an entry that is no file is never opened in a way that can
// wait.
AppendOpen OpenForAppend(const char* path, AppendFile& file);

// The size in bytes of the open file; -1, with errno set, when it cannot be
// learned.
int64_t AppendFileSize(AppendFile file);

// Appends length bytes at the file's end. False, with errno set, when a write
// fails.
bool AppendBytes(AppendFile file, const char* bytes, int length);

// Closes the file. False, with errno set, when the system reports a failed
// write there.
bool CloseAppendFile(AppendFile file);

// Closes a file that nothing was appended to. One that the open made is
// removed first, while it is still held, so that a connection that brings no
// body leaves no file behind; a file that has grown meanwhile (another
// program appended), or no longer stands under path, stays.
void CloseUnusedFile(const char* path, AppendFile file);

// True when opening stored, in any directory, would reach a device instead
// of a file: on Windows the names that file_system_windows.cpp holds (the
// receiver's man page lists them, and a test holds the two together), with or
// without an extension or trailing dots and blanks. Linux has no such names.
bool IsDeviceName(const char* stored);
