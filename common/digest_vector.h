// XXH3's update built for wider vector registers (digest_avx2.cpp,
// digest_avx512.cpp), over the state that digest.cpp keeps: every build of
// the update gives the same digest.
#pragma once

#include <cstddef>

void AddAvx2(void* state, const char* bytes, size_t length);
void AddAvx512(void* state, const char* bytes, size_t length);
