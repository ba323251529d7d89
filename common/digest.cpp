#include "digest.h"

// The whole library inlined into this source: both builds run the same code
// and the Linux programs load no library beyond the C library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "digest_vector.h"

#include <cpuid.h>

#include <cstring>

static_assert(sizeof(XXH3_state_t) <= DIGEST_STATE_SIZE, "the digest holds XXH3's state");
static_assert(alignof(XXH3_state_t) <= alignof(Digest), "XXH3's state needs its alignment");

namespace {

XXH3_state_t* StateOf(unsigned char* state) { return reinterpret_cast<XXH3_state_t*>(state); }
const XXH3_state_t* StateOf(const unsigned char* state) { return reinterpret_cast<const XXH3_state_t*>(state); }

// The widest build of the update that the processor has and whose
// registers the system keeps: AVX and OSXSAVE in leaf 1, then in XCR0 the
// XMM and YMM state (and for AVX-512 the opmask and upper ZMM state), AVX2
// and AVX512F in leaf 7. Asked when a digest starts rather than through
// __builtin_cpu_supports, whose start-up code puts dozens of questions to
// the processor in every run: in a virtual machine each one traps, which
// cost a small file's transfer about 0.1 ms (bench/README.md).
int VectorWidth()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return 16;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6) != 0x6 || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return 16;
    if ((low & 0xE6) == 0xE6 && (b & bit_AVX512F) != 0) return 64;
    return (b & bit_AVX2) != 0 ? 32 : 16;
}

} // namespace

void Digest::Start()
{
    XXH3_INITSTATE(StateOf(state));
    XXH3_128bits_reset(StateOf(state));
    width = VectorWidth();
}

// The running digest sits on the body's path on both sides: where the
// processor has AVX2 it takes about half the time of the SSE2 code, and
// AVX-512 a quarter less again.
void Digest::Add(const char* bytes, size_t length)
{
    if (width == 64) {
        AddAvx512(state, bytes, length);
    } else if (width == 32) {
        AddAvx2(state, bytes, length);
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
