#include "file_system.h"

#include "append_try.h"

#include <cerrno>

namespace {

// How often the entry may come, go or change under an open before it gives
// up: each time another program did something to the name meanwhile.
const int TRIES = 8;

} // namespace

AppendOpen OpenForAppend(const char* path, AppendFile& file)
{
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        if (EntrySize(path) == NOT_A_FILE) return AppendOpen::NO_FILE;
        switch (TryOpenForAppend(path, file)) {
        case AppendTry::OPENED: break;
        case AppendTry::NO_FILE: return AppendOpen::NO_FILE;
        case AppendTry::FAILED: return AppendOpen::FAILED;
        case AppendTry::AGAIN: continue;
        }
        // The holder we waited for may have removed the file it made, or
        // another program put another file under the name.
        if (StillNamesFile(path, file)) return AppendOpen::OPENED;
        CloseAppendFile(file);
        errno = ENOENT;
    }
    return AppendOpen::FAILED;
}
