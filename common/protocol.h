// What travels between a sender and the receiver: the constants, the name
// block and the wire count.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int NAME_BLOCK_SIZE = 256;
constexpr int CHUNK_SIZE = 4096;
constexpr char RECEIVER_ADDRESS[] = "127.0.0.1";
constexpr int RECEIVER_PORT = 9000;

// The longest name a name block carries: the block always keeps its NUL.
constexpr int NAME_MAX_LENGTH = NAME_BLOCK_SIZE - 1;

// A wire count is a 32-bit two's complement integer sent as its own four bytes,
// least significant first. Both sides send and receive the bytes of their
// int32_t as they lie in memory, which is only right on a little-endian machine.
typedef int32_t WireCount;
static_assert(sizeof(WireCount) == 4, "a wire count is four bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire counts are sent as they lie in memory: little-endian only");
constexpr WireCount WIRE_COUNT_MAX = INT32_MAX;

// Files of 2 GiB and more, whose sizes no wire count holds, travel in the
// large form; every smaller file stays classic. The sender asks for it in the
// name block: the name, its NUL, zeros to the tag, and the tag in the block's
// last 16 bytes, where a classic sender sends zeros. The receiver answers with
// the marker, then the held size as a large count, and the announcement is a
// large count too: a 64-bit two's complement integer sent as its own eight
// bytes, least significant first, as wire counts are.
typedef int64_t LargeCount;
static_assert(sizeof(LargeCount) == 8, "a large count is eight bytes");
constexpr LargeCount LARGE_COUNT_MAX = INT64_MAX;
constexpr int64_t LARGE_FILE_MIN = (int64_t)WIRE_COUNT_MAX + 1;
constexpr char LARGE_TAG[] = "moorage large 64";
constexpr int LARGE_TAG_SIZE = (int)sizeof LARGE_TAG - 1;
constexpr int LARGE_TAG_OFFSET = NAME_BLOCK_SIZE - LARGE_TAG_SIZE;
// The longest name a large request carries: its NUL comes before the tag.
constexpr int LARGE_NAME_MAX_LENGTH = LARGE_TAG_OFFSET - 1;
// Read as a wire count the marker is negative and not -1, so no classic
// receiver's answer (its held size, or -1 where it could not learn it) looks
// like it.
constexpr unsigned char LARGE_MARKER[4] = {0x4C, 0x36, 0x34, 0xFF};

// Whether a name block asks for the large form: a NUL before the tag, only
// zeros from it to the tag, and the tag. Every other block is classic.
inline bool IsLargeRequest(const char* block)
{
    const char* nul = (const char*)memchr(block, '\0', LARGE_TAG_OFFSET);
    if (nul == nullptr || memcmp(block + LARGE_TAG_OFFSET, LARGE_TAG, LARGE_TAG_SIZE) != 0) return false;
    for (const char* p = nul; p < block + LARGE_TAG_OFFSET; ++p) {
        if (*p != '\0') return false;
    }
    return true;
}

// Asks for the large form in a zeroed block whose name is at most
// LARGE_NAME_MAX_LENGTH bytes.
inline void MarkLargeRequest(char* block)
{
    memcpy(block + LARGE_TAG_OFFSET, LARGE_TAG, LARGE_TAG_SIZE);
}
