#include "files.h"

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
    default:
        return EIO;
    }
}

int64_t StreamSize(FILE* stream)
{
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return (int64_t)st.st_size;
}

int64_t EntrySize(const char* path)
{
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
