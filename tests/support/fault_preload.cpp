// Loaded into a program under test (LD_PRELOAD) to make a call fail as a
// failing disk makes it fail, when its variable is set:
//   MOORAGE_FAULT_FREAD_AFTER   once fread has given this many bytes of
//                               files (standard input aside), the next
//                               fread gives none and fails with EIO, the
//                               stream's error flag set, as a bad sector
//                               in the middle of a source does
// Everything else goes to the C library's own call.
#include <dlfcn.h>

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

} // extern "C"
