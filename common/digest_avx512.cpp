// The digest's update compiled for AVX-512 (its foundation alone): 64 bytes
// a step, which takes a quarter less time than the AVX2 build on a processor
// that runs the wide registers at full width. Kept apart for the same
// reasons as digest_avx2.cpp; digest.cpp calls it only where the processor
// has AVX-512 and the system keeps its registers.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "digest_vector.h"

void AddAvx512(void* state, const char* bytes, size_t length)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), bytes, length);
}
