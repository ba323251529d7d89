// What travels between a sender and the receiver: the constants, the name
// block and the wire count.
#pragma once

#include "digest.h"

#include <cstdint>
#include <cstring>

constexpr int NAME_BLOCK_SIZE = 256;
constexpr int CHUNK_SIZE = 4096;
constexpr char RECEIVER_ADDRESS[] = "127.0.0.1";
constexpr int RECEIVER_PORT = 9000;

// A wire count is a 32-bit two's complement integer sent as its own four bytes,
// least significant first. Both sides send and receive the bytes of their
// int32_t as they lie in memory, which is only right on a little-endian machine.
typedef int32_t WireCount;
static_assert(sizeof(WireCount) == 4, "a wire count is four bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire counts are sent as they lie in memory: little-endian only");
constexpr WireCount WIRE_COUNT_MAX = INT32_MAX;

// Files of 2 GiB or more, whose sizes no wire count holds, travel with large
// counts, which only our own programs speak: our senders use the checked
// form (below) for them, and the receiver still serves the large form of
// release 1.1.0's senders. Every smaller file sent without --verify, and
// every classic peer, sees the bytes above and nothing else.
//
// The request: the name block, with the tag in its last 16 bytes, where a
// classic sender sends zeros. The name keeps its NUL before the tag.
constexpr char LARGE_TAG[] = "moorage large 64";
constexpr int LARGE_TAG_SIZE = sizeof LARGE_TAG - 1;
constexpr int LARGE_TAG_OFFSET = NAME_BLOCK_SIZE - LARGE_TAG_SIZE;
constexpr int LARGE_NAME_MAX_LENGTH = LARGE_TAG_OFFSET - 1;
static_assert(LARGE_TAG_SIZE == 16, "the tag fills the block's last 16 bytes");
// The answer: these four bytes, then the held size as a large count, in one
// send. Read as a wire count they are 0xFF34364C, which a classic receiver
// answers too when its size lookup wraps to 32 bits (a stored file of
// 4,281,611,340 bytes, and every 4 GiB further).
constexpr char LARGE_MARK[] = "L64\xFF";
constexpr int LARGE_MARK_SIZE = sizeof LARGE_MARK - 1;
static_assert(LARGE_MARK_SIZE == sizeof(WireCount), "the mark stands where a classic held size would");
// The held size, the announced size: 64-bit two's complement, sent as their
// own eight bytes, least significant first.
typedef int64_t LargeCount;
static_assert(sizeof(LargeCount) == 8, "a large count is eight bytes");
constexpr LargeCount LARGE_COUNT_MAX = INT64_MAX;
// How long a sender waits for the rest of the answer once the mark has come.
// Our receiver sends the mark, the held size and its state in one send of
// 13 bytes, which travels in one segment, so the rest comes with the mark
// (the digest follows when it is made; no time limit); only a relay
// that splits them (an SSH tunnel forwards what it has read) can put a gap
// between them: a round trip and a few retransmissions at most, 1 + 2 + 4 s
// at the usual first retransmission time of 1 s. Ten seconds pass a slow
// tunnel, and a classic receiver whose wrapped size reads as the mark, and
// which sends nothing more, is refused after ten seconds, not waited for
// for ever.
constexpr int LARGE_HELD_WAIT_MS = 10000;

// A count in each form: its size on the wire and the largest value it holds.
struct CountForm {
    int size;
    int64_t max;
};
constexpr CountForm CLASSIC_COUNT = {(int)sizeof(WireCount), WIRE_COUNT_MAX};
constexpr CountForm LARGE_COUNT = {(int)sizeof(LargeCount), LARGE_COUNT_MAX};

inline const CountForm& CountFormOf(bool large)
{
    return large ? LARGE_COUNT : CLASSIC_COUNT;
}

// Whether a file of this size needs the large form.
inline bool NeedsLargeForm(int64_t size)
{
    return size > WIRE_COUNT_MAX;
}

// The checked form: the large form's second version, for files of 2 GiB and
// more and for any file sent with --verify. Its name block carries this tag
// where the large form has its own; the receiver answers its mark, the held
// size as a large count and its state (StoreState), in one send of
// CHECKED_ANSWER_SIZE bytes, and then, when it can store, the digest of the
// held bytes (digest.h). The sender answers with its verdict on them
// (PREFIX_AGREES or PREFIX_DIFFERS), then announces and sends as in the large
// form; after the body the receiver sends its receipt: its state, the count
// it appended (a large count) and the digest of its whole stored file.
constexpr char CHECKED_TAG[] = "moorage check 64";
static_assert(sizeof CHECKED_TAG - 1 == LARGE_TAG_SIZE, "the checked tag stands where the large one does");
// Read as a wire count, 0xFF343643: a classic receiver's answer only when its
// size lookup wraps to 32 bits, which the bounded wait after it tells apart.
constexpr char CHECKED_MARK[] = "C64\xFF";
static_assert(sizeof CHECKED_MARK - 1 == LARGE_MARK_SIZE, "the checked mark stands where the large one does");
constexpr int CHECKED_ANSWER_SIZE = LARGE_MARK_SIZE + (int)sizeof(LargeCount) + 1;
constexpr int RECEIPT_SIZE = 1 + (int)sizeof(LargeCount) + DIGEST_SIZE;
constexpr char PREFIX_AGREES = 1;
constexpr char PREFIX_DIFFERS = 0;

// What the receiver says of the stored file in the checked form: in its
// answer (whether it can store under the name at all) and in its receipt
// (whether it stored all that came). Every other byte value is no state.
enum StoreState : unsigned char {
    STORE_OK = 0,
    // The name's entry is no regular file (a directory, a link, a device).
    STORE_NAMES_NO_FILE = 1,
    // The stored file does not open, for appending or for its digest.
    STORE_DOES_NOT_OPEN = 2,
    // The stored file is at the largest size that it can reach.
    STORE_AT_LARGEST = 3,
    // The receiver's disk is full.
    STORE_DISK_FULL = 4,
    // Another write to the stored file failed.
    STORE_WRITE_FAILED = 5,
};

// Whether a name block is a request of the form whose tag it is: after the
// name's NUL only zeros, up to the tag. A block of neither tag is a classic
// request.
inline bool IsTaggedRequest(const char* block, const char* tag)
{
    if (memcmp(block + LARGE_TAG_OFFSET, tag, LARGE_TAG_SIZE) != 0) return false;
    const char* nul = (const char*)memchr(block, '\0', LARGE_TAG_OFFSET);
    if (nul == nullptr) return false;
    for (const char* p = nul; p < block + LARGE_TAG_OFFSET; ++p) {
        if (*p != '\0') return false;
    }
    return true;
}

// Makes a zero-filled name block whose name fits the tagged forms a request
// of the form whose tag it is.
inline void MarkRequest(char* block, const char* tag)
{
    memcpy(block + LARGE_TAG_OFFSET, tag, LARGE_TAG_SIZE);
}
