// XXH3's update built for AVX2 (digest_wide.cpp), over the state that
// digest.cpp keeps: the two builds of the update give the same digest.
#pragma once

#include <cstddef>

void AddWide(void* state, const char* bytes, size_t length);
