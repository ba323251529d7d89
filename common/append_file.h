// The receiver's stored file, opened for appending only: the system puts
// each write at the file's end itself, in the same step, so that what
// another program appends meanwhile is never written over.
#pragma once

#include <cstdint>

// An open stored file as the platform knows it.
struct AppendFile {
    intptr_t handle;
};

// Opens the regular file under path for appending, creating it when there is
// no entry of that name. False, with errno set, when it does not open or is no
// regular file; such an entry is never opened in a way that can wait.
bool OpenForAppend(const char* path, AppendFile& file);

// Appends length bytes at the file's end. False, with errno set, when a write
// fails.
bool AppendBytes(AppendFile file, const char* bytes, int length);

// Closes the file. False, with errno set, when the system reports a failed
// write there.
bool CloseAppendFile(AppendFile file);
