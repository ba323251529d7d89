// Loaded into a program under test (LD_PRELOAD) to make a call fail as a
// failing disk or file system makes it fail, when its variable is set:
//   MOORAGE_FAULT_FREAD_AFTER   once fread has given this many bytes of
//                               files (standard input aside), the next
//                               fread gives none and fails with EIO, the
//                               stream's error flag set, as a bad sector
//                               in the middle of a source does
//   MOORAGE_FAULT_FSEEK         fseeko fails with this error number (an
//                               offset that the file system cannot reach)
//   MOORAGE_FAULT_CLOSE         the close of a regular file opened for
//                               appending (the receiver's stored file)
//                               closes it, then fails with this error
//                               number, as a network or quota-bound file
//                               system reports a write that failed only
//                               when it was written back at the close
//   MOORAGE_FAULT_RECV_AFTER    recv gives no more than this many bytes in
//                               all, and then fails with ECONNRESET, as a
//                               connection reset with more bytes on their
//                               way does
// Everything else goes to the C library's own call.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The variable's number; -1 when it is not set.
long long Fault(const char* variable)
{
    const char* value = getenv(variable);
    return value != nullptr ? atoll(value) : -1;
}

long long given = 0;
long long received = 0;

// True, with errno set to the variable's number, when seeks are to fail.
bool FailSeek()
{
    long long fault = Fault("MOORAGE_FAULT_FSEEK");
    if (fault <= 0) return false;
    errno = (int)fault;
    return true;
}

// Whether fd is a regular file opened for appending.
bool Appended(int fd)
{
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_APPEND) != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

extern "C" {

size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    static auto next = reinterpret_cast<size_t (*)(void*, size_t, size_t, FILE*)>(dlsym(RTLD_NEXT, "fread"));
    long long after = Fault("MOORAGE_FAULT_FREAD_AFTER");
    if (after >= 0 && stream != stdin && given >= after) {
        // The flag behind ferror, as the C library sets it after a failed read.
        stream->_flags |= _IO_ERR_SEEN;
        errno = EIO;
        return 0;
    }
    size_t read = next(buffer, size, count, stream);
    if (stream != stdin) given += (long long)(read * size);
    return read;
}

int fseeko(FILE* stream, off_t offset, int whence)
{
    static auto next = reinterpret_cast<int (*)(FILE*, off_t, int)>(dlsym(RTLD_NEXT, "fseeko"));
    if (FailSeek()) return -1;
    return next(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence)
{
    static auto next = reinterpret_cast<int (*)(FILE*, off64_t, int)>(dlsym(RTLD_NEXT, "fseeko64"));
    if (FailSeek()) return -1;
    return next(stream, offset, whence);
}

int close(int fd)
{
    static auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    long long fault = Fault("MOORAGE_FAULT_CLOSE");
    bool failing = fault > 0 && Appended(fd);
    int closed = next(fd);
    if (!failing || closed != 0) return closed;
    errno = (int)fault;
    return -1;
}

ssize_t recv(int fd, void* buffer, size_t length, int flags)
{
    static auto next = reinterpret_cast<ssize_t (*)(int, void*, size_t, int)>(dlsym(RTLD_NEXT, "recv"));
    long long after = Fault("MOORAGE_FAULT_RECV_AFTER");
    if (after < 0) return next(fd, buffer, length, flags);
    if (received >= after) {
        errno = ECONNRESET;
        return -1;
    }
    if ((long long)length > after - received) length = (size_t)(after - received);
    ssize_t got = next(fd, buffer, length, flags);
    if (got > 0) received += got;
    return got;
}

} // extern "C"
