#include "digest.h"

// The whole library inlined into this source: both builds run the same code
// and the Linux programs load no library beyond the C library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "digest_wide.h"

#include <cpuid.h>

#include <cstring>

static_assert(sizeof(XXH3_state_t) <= DIGEST_STATE_SIZE, "the digest holds XXH3's state");
static_assert(alignof(XXH3_state_t) <= alignof(Digest), "XXH3's state needs its alignment");

namespace {

XXH3_state_t* StateOf(unsigned char* state) { return reinterpret_cast<XXH3_state_t*>(state); }
const XXH3_state_t* StateOf(const unsigned char* state) { return reinterpret_cast<const XXH3_state_t*>(state); }

// Whether the processor has AVX2 and the system keeps its registers (AVX
// and OSXSAVE in leaf 1, the XMM and YMM state in XCR0, AVX2 in leaf 7).
// Asked when a digest starts rather than through __builtin_cpu_supports,
// whose start-up code puts dozens of questions to the processor in every
// run: in a virtual machine each one traps, which cost a small file's
// transfer about 0.1 ms (bench/README.md).
bool HasAvx2()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}

} // namespace

void Digest::Start()
{
    XXH3_INITSTATE(StateOf(state));
    XXH3_128bits_reset(StateOf(state));
    wide = HasAvx2();
}

// The running digest sits on the body's path on both sides: where the
// processor has AVX2 it takes about half the time of the SSE2 code.
void Digest::Add(const char* bytes, size_t length)
{
    if (wide) {
        AddWide(state, bytes, length);
    } else {
        XXH3_128bits_update(StateOf(state), bytes, length);
    }
}

int64_t Digest::AddFrom(FILE* file, int64_t length, char* buffer, size_t size)
{
    int64_t taken = 0;
    while (taken < length) {
        size_t want = length - taken < (int64_t)size ? (size_t)(length - taken) : size;
        size_t got = fread(buffer, 1, want, file);
        Add(buffer, got);
        taken += (int64_t)got;
        if (got < want) break;
    }
    return taken;
}

void Digest::Value(char (&out)[DIGEST_SIZE]) const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(StateOf(state)));
    static_assert(sizeof canonical == DIGEST_SIZE, "the canonical form is the wire's 16 bytes");
    memcpy(out, &canonical, sizeof out);
}
