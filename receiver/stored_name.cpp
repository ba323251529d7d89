/*
 * Cuts a received name to its last component and tells which results can name no file.
 */
#include "stored_name.h"

#include "file_system.h"

#include <cstring>

const char* StoredName(const char* name)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p) {
        // "a/b:c" ends as "c"; "dir/" ends as "", which NamesNoFile rejects.
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    }
    return last;
}

bool NamesNoFile(const char* stored)
{
    return stored[0] == '\0' || strcmp(stored, ".") == 0 || strcmp(stored, "..") == 0 ||
           IsDeviceName(stored);
}
