// The digest of a file's bytes that the checked form compares: the
// receiver's of its stored file, the sender's of what it sends. XXH3 in its
// 128-bit form, seed 0 (what xxhsum -H2 prints for a whole file), kept in
// this object on the stack: nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int DIGEST_SIZE = 16;
// The room for XXH3's state (digest.cpp holds it to the library's size).
constexpr int DIGEST_STATE_SIZE = 576;

class Digest {
public:
    // Begins a digest of no bytes.
    void Start();
    // Goes on over length more bytes.
    void Add(const char* bytes, size_t length);
    // Goes on over the next length bytes of file, read through buffer; the
    // count it took, less than length at the file's end or a read error.
    int64_t AddFrom(FILE* file, int64_t length, char* buffer, size_t size);
    // The digest of every byte added since Start, in the order that the wire
    // carries it (the canonical form, most significant byte first).
    void Value(char (&out)[DIGEST_SIZE]) const;
    // The width in bytes of the vector registers that Add's build of the
    // update takes, by the processor (after Start): 16 (SSE2), 32 (AVX2) or
    // 64 (AVX-512).
    int Width() const { return width; }

private:
    // XXH3's state, opaque here so that only digest.cpp sees the library's
    // header; digest.cpp holds its size and alignment to the library's.
    alignas(64) unsigned char state[DIGEST_STATE_SIZE];
    int width;
};
