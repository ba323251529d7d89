// Loaded into a program under test (LD_PRELOAD) to make the kernel's body
// shortcuts, and a seek, fail as some systems make them fail, each when its
// variable is set to an error number:
//   MOORAGE_FAULT_PIPE2             pipe2 fails (no pipe: the receiver's
//                                   plain loop)
//   MOORAGE_FAULT_SPLICE_TO_FILE    splice into a regular file fails (a file
//                                   system that takes no bytes from a pipe)
//   MOORAGE_FAULT_SENDFILE          sendfile fails (a file that cannot be
//                                   sent from, as some under /proc)
//   MOORAGE_FAULT_FSEEK             fseeko fails (an offset that the file
//                                   system cannot reach)
// Everything else goes to the C library's own call.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The error number the variable asks for; 0 when it is not set.
int Fault(const char* variable)
{
    const char* value = getenv(variable);
    return value != nullptr ? atoi(value) : 0;
}

template <typename Call>
Call Next(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

bool IsRegularFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t FailSendfile(int fault)
{
    errno = fault;
    return -1;
}

} // namespace

extern "C" {

int pipe2(int ends[2], int flags)
{
    if (int fault = Fault("MOORAGE_FAULT_PIPE2")) {
        errno = fault;
        return -1;
    }
    return Next<int (*)(int*, int)>("pipe2")(ends, flags);
}

ssize_t splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t length, unsigned int flags)
{
    int fault = Fault("MOORAGE_FAULT_SPLICE_TO_FILE");
    if (fault != 0 && IsRegularFile(out)) {
        errno = fault;
        return -1;
    }
    return Next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("splice")(
        in, inOffset, out, outOffset, length, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    if (int fault = Fault("MOORAGE_FAULT_SENDFILE")) return FailSendfile(fault);
    return Next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count)
{
    if (int fault = Fault("MOORAGE_FAULT_SENDFILE")) return FailSendfile(fault);
    return Next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64")(out, in, offset, count);
}

int fseeko(FILE* stream, off_t offset, int whence)
{
    if (int fault = Fault("MOORAGE_FAULT_FSEEK")) {
        errno = fault;
        return -1;
    }
    return Next<int (*)(FILE*, off_t, int)>("fseeko")(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence)
{
    if (int fault = Fault("MOORAGE_FAULT_FSEEK")) {
        errno = fault;
        return -1;
    }
    return Next<int (*)(FILE*, off64_t, int)>("fseeko64")(stream, offset, whence);
}

} // extern "C"
