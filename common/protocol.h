// What travels between a sender and the receiver: the constants, the name
// block and the wire count.
#pragma once

#include <cstdint>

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
