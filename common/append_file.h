// Opening the receiver's stored file.
#pragma once

#include <cstdio>

// Opens the regular file under path for appending, creating it when there is
// no entry of that name. Null, with errno set, when it does not open or is no
// regular file; such an entry is never opened in a way that can wait.
FILE* OpenForAppend(const char* path);
