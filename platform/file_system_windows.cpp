#include "file_system.h"

#include "append_try.h"

#include "platform.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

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
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    default:
        return EIO;
    }
}

namespace {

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

int64_t StreamSize(FILE* stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return (int64_t)st.st_size;
}

int64_t EntrySize(const char* path)
{
    // _stat64 would follow a link; the attributes are the entry's own.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = EINVAL;
        return NOT_A_FILE;
    }
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if ((st.st_mode & _S_IFMT) == _S_IFREG) return (int64_t)st.st_size;
    errno = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
    return NOT_A_FILE;
}

// The run-time's fseek takes a 32-bit long there.
bool SeekStream(FILE* stream, int64_t offset)
{
    return _fseeki64(stream, offset, SEEK_SET) == 0;
}

// No open through a file name waits here: a named pipe that has no free
// instance refuses at once, and a device opens at once too. What can wait is
// a read (a pipe whose server writes nothing, the console, a serial port), so
// the stream is looked at before anything reads it and every stream but a
// file on disk is closed unread.
FILE* OpenForReading(const char* path, int64_t& size)
{
    size = -1;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        // A directory does not open as a stream at all (EACCES): what stands
        // there decides, and the open's reason stays for anything else.
        int reason = errno;
        if (EntrySize(path) == NOT_A_FILE) size = NOT_A_FILE;
        errno = reason;
        return nullptr;
    }
    size = StreamSize(file);
    if (size < 0) {
        size = NOT_A_FILE;
        fclose(file);
        return nullptr;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// No FIFO or socket is reached through a plain file name on Windows, and the
// device names are refused before. The handle may append and read, not
// write elsewhere: the system then places every write at the end itself,
// where the run-time's append mode would seek there first, a step apart
// from the write.
AppendTry TryOpenForAppend(const char* path, AppendFile& file)
{
    bool created = false;
    HANDLE handle = OpenEntry(path, created);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        errno = ErrnoOf(code);
        if (code == ERROR_FILE_EXISTS || code == ERROR_FILE_NOT_FOUND) return AppendTry::AGAIN;
        return AppendTry::FAILED;
    }
    if (!IsPlainFile(handle)) {
        CloseHandle(handle);
        errno = EINVAL;
        return AppendTry::NO_FILE;
    }
    Hold(handle);
    file.handle = (intptr_t)handle;
    file.created = created;
    return AppendTry::OPENED;
}

bool StillNamesFile(const char* path, AppendFile file)
{
    return StillNamed(path, (HANDLE)file.handle);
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

// Windows opens a device for these names in any directory, also with an
// extension or trailing dots and blanks ("nul.txt", "CON ."), so a body sent
// under them would vanish into the device.
bool IsDeviceName(const char* stored)
{
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    size_t length = strcspn(stored, ".");
    while (length > 0 && stored[length - 1] == ' ') --length;
    for (const char* device : devices) {
        if (strlen(device) == length && _strnicmp(stored, device, length) == 0) return true;
    }
    if (length < 4 || (_strnicmp(stored, "COM", 3) != 0 && _strnicmp(stored, "LPT", 3) != 0)) return false;
    // COM0 to COM9 and LPT0 to LPT9.
    if (length == 4) return isdigit((unsigned char)stored[3]) != 0;
    // And with a superscript one, two or three, which Windows reserves too:
    // in CP949 the bytes A9 F6, A9 F7 and A9 F8.
    const unsigned char* digit = (const unsigned char*)stored + 3;
    return length == 5 && digit[0] == 0xA9 && digit[1] >= 0xF6 && digit[1] <= 0xF8;
}
