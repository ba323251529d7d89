// The receiver's stored file, opened for appending only: the system puts
// each write at the file's end itself, in the same step, so that what
// another program appends meanwhile is never written over.
#pragma once

#include <cstdint>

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
// no entry of that name, and holds it until it is closed: another receiver
// of ours that opens the same name waits here for that close, and then
// opens the file as the holder left it. The hold is an advisory lock on a
// byte beyond the largest size a file can reach, so another program's reads
// and appends never meet it. A link is never followed and nothing is created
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
