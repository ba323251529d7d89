#pragma once

// The stored name for a received name: the text after its last backslash,
// slash or colon (the whole name when it holds none), relative to the
// receiver's working directory.
const char* StoredName(const char* name);

// True when a stored name can name no file: empty, ".", "..", and on Windows
// a device name (IsDeviceName in file_system.h).
bool NamesNoFile(const char* stored);
