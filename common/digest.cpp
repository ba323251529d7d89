#include "digest.h"

// The whole library inlined into this source: both builds run the same code
// and the Linux programs load no library beyond the C library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "digest_wide.h"

#include <cstring>

static_assert(sizeof(XXH3_state_t) <= sizeof(Digest), "the digest holds XXH3's state");
static_assert(alignof(XXH3_state_t) <= alignof(Digest), "XXH3's state needs its alignment");

namespace {

XXH3_state_t* StateOf(unsigned char* state) { return reinterpret_cast<XXH3_state_t*>(state); }
const XXH3_state_t* StateOf(const unsigned char* state) { return reinterpret_cast<const XXH3_state_t*>(state); }

} // namespace

void Digest::Start()
{
    XXH3_INITSTATE(StateOf(state));
    XXH3_128bits_reset(StateOf(state));
    wide = __builtin_cpu_supports("avx2") != 0;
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

void Digest::Value(char (&out)[DIGEST_SIZE]) const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(StateOf(state)));
    static_assert(sizeof canonical == DIGEST_SIZE, "the canonical form is the wire's 16 bytes");
    memcpy(out, &canonical, sizeof out);
}
