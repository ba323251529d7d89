// The digest's update compiled for AVX2: XXH3 reads 32 bytes a step here
// against SSE2's 16, which halves its cost over a body. Only this source is
// built for AVX2 and only the library's own header is included here, so
// that no shared inline code of the AVX2 build reaches the rest of the
// programs; digest.cpp calls it only where the processor has AVX2.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "digest_vector.h"

void AddAvx2(void* state, const char* bytes, size_t length)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), bytes, length);
}
