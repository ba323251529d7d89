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

namespace {

// How often the entry may come, go or change under an open before it gives
// up: each time another program did something to the name meanwhile.
const int TRIES = 8;

// The entry under path opened for appending; made when there is nothing.
// Reading is asked for only because a lock needs it, the attributes for the
// size and the checks; the removal of the file that a connection made and
// did not use needs everyone to share deleting. A reparse point is opened
// itself, never what it points to.
HANDLE OpenEntry(const char* path, bool& created)
{
    const DWORD access = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
    created = handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
    if (created) handle = CreateFileA(path, access, sharing, nullptr, CREATE_NEW, flags, nullptr);
    return handle;
}

// Waits until no other handle holds the file. Windows' byte-range locks keep
// every other handle from the locked bytes, so the lock is on the one byte at
// 2^63 - 1, where no file's length reaches and no append writes.
void Hold(HANDLE handle)
{
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFFu;
    at.OffsetHigh = 0x7FFFFFFFu;
    LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

// Whether the two handles reach one file, and it is a plain file.
bool SameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow &&
           (y.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// The entry under path now, opened with the given access to look at it; the
// invalid handle when there is none.
HANDLE OpenNamed(const char* path, DWORD access)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether path still names the file behind handle.
bool StillNamed(const char* path, HANDLE handle)
{
    HANDLE named = OpenNamed(path, FILE_READ_ATTRIBUTES);
    if (named == INVALID_HANDLE_VALUE) return false;
    bool same = SameFile(handle, named);
    CloseHandle(named);
    return same;
}

// A plain file on disk: no device, and no reparse point that came meanwhile.
bool IsPlainFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

} // namespace

// No FIFO or socket is reached through a plain file name on Windows, and the
// device names are refused before. The handle may append and read, not
// write elsewhere: the system then places every write at the end itself,
// where the run-time's append mode would seek there first, a step apart
// from the write.
AppendOpen OpenForAppend(const char* path, AppendFile& file)
{
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        if (EntrySize(path) == NOT_A_FILE) return AppendOpen::NO_FILE;
        bool created = false;
        HANDLE handle = OpenEntry(path, created);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            errno = ErrnoOf(code);
            if (code == ERROR_FILE_EXISTS || code == ERROR_FILE_NOT_FOUND) continue;
            return AppendOpen::FAILED;
        }
        if (!IsPlainFile(handle)) {
            CloseHandle(handle);
            errno = EINVAL;
            return AppendOpen::NO_FILE;
        }
        Hold(handle);
        // The holder we waited for may have removed the file it made, or
        // another program put another file under the name.
        if (!StillNamed(path, handle)) {
            CloseHandle(handle);
            errno = ENOENT;
            continue;
        }
        file.handle = (intptr_t)handle;
        file.created = created;
        return AppendOpen::OPENED;
    }
    return AppendOpen::FAILED;
}

int64_t AppendFileSize(AppendFile file)
{
    LARGE_INTEGER size;
    if (GetFileSizeEx((HANDLE)file.handle, &size)) return (int64_t)size.QuadPart;
    errno = ErrnoOf(GetLastError());
    return -1;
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

// Marked for removal through a handle of its own that reaches the same file;
// the system removes it when the last handle closes, after the hold is gone.
void CloseUnusedFile(const char* path, AppendFile file)
{
    HANDLE held = (HANDLE)file.handle;
    if (file.created && AppendFileSize(file) == 0) {
        HANDLE named = OpenNamed(path, DELETE | FILE_READ_ATTRIBUTES);
        if (named != INVALID_HANDLE_VALUE) {
            FILE_DISPOSITION_INFO removal{};
            removal.DeleteFile = TRUE;
            if (SameFile(held, named)) SetFileInformationByHandle(named, FileDispositionInfo, &removal, sizeof removal);
            CloseHandle(named);
        }
    }
    CloseHandle(held);
}
