// One try of OpenForAppend (file_system.h), each platform's own in file_system_*.cpp;
// append_open.cpp tries again as long as the name keeps changing under it.
// Seen by the platform's sources alone.
#pragma once

#include "file_system.h"

// OPENED, NO_FILE and FAILED as OpenForAppend returns them; AGAIN when an
// entry came or went under the open (another program did something to the
// name meanwhile).
enum class AppendTry { OPENED, NO_FILE, FAILED, AGAIN };

// Opens, makes when there is no entry, and holds the file under path, whose
// entry was a file or nothing when it was looked at just before.
AppendTry TryOpenForAppend(const char* path, AppendFile& file);

// Whether path still names the open file.
bool StillNamesFile(const char* path, AppendFile file);
