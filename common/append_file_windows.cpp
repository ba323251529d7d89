#include "append_file.h"

#include "file_size.h"
#include "platform.h"

#include <cerrno>

// The run-time's errno for the system's reasons a stored file gives, so that
// the file error line reads as it does for the run-time's own calls.
static int ErrnoOf(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

// No FIFO or socket is reached through a plain file name on Windows, and the
// device names are refused before. The handle may append and nothing else:
// the system then places every write at the end itself, where the run-time's
// append mode would seek there first, a step apart from the write.
bool OpenForAppend(const char* path, AppendFile& file)
{
    if (EntrySize(path) == NOT_A_FILE) return false;
    HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return false;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        errno = EINVAL;
        return false;
    }
    file.handle = (intptr_t)handle;
    return true;
}

bool AppendBytes(AppendFile file, const char* bytes, int length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile((HANDLE)file.handle, bytes, (DWORD)length, &written, nullptr)) {
            errno = ErrnoOf(GetLastError());
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        length -= (int)written;
    }
    return true;
}

bool CloseAppendFile(AppendFile file)
{
    if (CloseHandle((HANDLE)file.handle)) return true;
    errno = ErrnoOf(GetLastError());
    return false;
}
