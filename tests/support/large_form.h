// Test support for files of 2 GiB and more: the bytes of the large form,
// sparse files that cost the disk only a few pieces, and runs of a sender
// against a raw receiver that answers in either form and takes a body of any
// length without keeping it.
#pragma once

#include "harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace large {

constexpr int64_t MiB = 1LL << 20;
constexpr int64_t GiB = 1LL << 30;
// The smallest size that travels in the large form.
constexpr int64_t TWO_GIB = 2 * GiB;
// The longest name a large request carries: the tag takes the block's last
// 16 bytes.
constexpr size_t LONGEST_NAME = 239;

// The large form's bytes, written out here on their own, apart from the
// programs' constants, so that a wrong byte in a program is caught.
// The tag fills bytes 240..255 of the name block; the marker opens the
// receiver's answer.
inline const std::string TAG = "moorage large 64";
inline const std::string MARKER = std::string("\x4C\x36\x34\xFF", 4);

// The checked form, the large form's second version: its tag, where the
// first version has its own, and the mark that opens the receiver's answer.
inline const std::string CHECKED_TAG = "moorage check 64";
inline const std::string CHECKED_MARK = std::string("\x43\x36\x34\xFF", 4);
// The verdict bytes of the sender on the held bytes.
inline const std::string AGREES = std::string(1, '\x01');
inline const std::string DIFFERS = std::string(1, '\x00');

// The name block of a large request: the name, its NUL, zeros to byte 239,
// the tag.
std::string LargeRequest(const std::string& name);
// The same with the checked form's tag.
std::string CheckedRequest(const std::string& name);
// A large count: eight bytes, least significant first.
std::string Count64(int64_t value);
// The receiver's answer to a large request: the marker, then the held size.
std::string LargeAnswer(int64_t held);
// The receiver's answer to a checked request: the mark, the held size, the
// state (0: it can store).
std::string CheckedAnswer(int64_t held, int state = 0);
// XXH3 in its 128-bit form, seed 0, most significant byte first: the digest
// of the checked form, computed here with the library on its own.
std::string DigestOf(const std::string& bytes);
// The receiver's receipt: its state, the count appended, the digest.
std::string Receipt(int state, int64_t count, const std::string& digest);

// Console texts in UTF-8 (harness::Console turns them into the build's code
// page) that show a count with all of its 64 bits; the large form's other
// texts are in expected_texts.h.
namespace texts {
std::string Announced(int64_t count);
std::string ResumeDone(int64_t count);
std::string TimedDone(int64_t count);
std::string HoldsSome(int64_t count);
// Both senders' line for a receiver that holds more than the file has.
std::string HeldLonger(int64_t count);
std::string BadHeldSize(int64_t count);
} // namespace texts

// A file of any size that is a hole but for a few pieces of random bytes: at
// its start, across the 2 GiB boundary, and at its end. Written, it costs
// the disk only those pieces; its bytes are known without reading it.
class SparseFile {
public:
    SparseFile(int64_t size, uint32_t seed);
    int64_t Size() const { return size; }
    // The file's bytes [offset, offset + length), fewer past its end.
    std::string At(int64_t offset, size_t length) const;
    // The digest of its first length bytes.
    std::string DigestOf(int64_t length) const;
    // Writes the whole file at path.
    bool Write(const std::string& path) const;
    // Writes its first length bytes at path, as a stored beginning.
    bool WriteBeginning(const std::string& path, int64_t length) const;
    // "" when the file at path is this file's first length bytes, compared
    // from offset from on (the bytes before it are taken as they are); else
    // what differs.
    std::string Differs(const std::string& path, int64_t from, int64_t length) const;

private:
    struct Piece {
        int64_t offset;
        std::string bytes;
    };
    int64_t size;
    std::vector<Piece> pieces;
};

// One run of a sender against a raw receiver that reads the name block,
// answers with the given bytes and keeps the connection open (a classic
// receiver sends nothing after its four bytes and waits), then takes what
// follows up to the sender's close: the announcement's bytes, then a body of
// any length, compared with the file as it goes and not kept.
struct RawLargeRun {
    bool connected = false;
    std::string block;        // the first 256 bytes
    std::string early;        // what came after the block before the answer
    std::string announcement; // the first announcementSize bytes after the answer
    int64_t body = 0;         // the bytes after those, up to the close
    std::string bodyDiffers;  // "" when the body is the file's bytes from the held offset
    // From the answer to the sender's close, or to the end of the wait for
    // the announcement when the sender sends one but does not close.
    int64_t answeredMs = 0;
    int exitCode = -2;
    std::string out;
    std::string err;
};
// closeAfterAnswer: the receiver closes once it has answered. checked: it
// speaks the checked form: after a whole answer of state 0 it sends the
// digest of the file's first held bytes (as many as the file has), the
// verdict opens what it takes as the announcement, and after the body's end
// it sends the receipt of a receiver that stored the file's beginning and
// the body.
RawLargeRun RunAgainstRawReceiver(const char* sender, const std::string& workDir, const std::string& input,
                                  const std::string& answer, bool closeAfterAnswer, size_t announcementSize,
                                  const SparseFile& file, int64_t held, bool checked = false);
// The same with the sender of the given build.
RawLargeRun RunAgainstRawReceiver(const harness::Build& build, const char* sender, const std::string& workDir,
                                  const std::string& input, const std::string& answer, bool closeAfterAnswer,
                                  size_t announcementSize, const SparseFile& file, int64_t held,
                                  bool checked = false);

// "" when got is want; else where they part, with a little of each, so that
// a console of half a million dots does not fill the test's log.
std::string TextDiffers(const std::string& got, const std::string& want);

} // namespace large
