/*
 * Puts together the byte strings of the two large forms, keeps a mostly empty test file in memory
 * as a few pieces, and plays a receiver towards a real sender. RunAgainstRawReceiver starts the
 * sender, reads its name block, answers, and hands the rest of the stream to TakeBody, which
 * compares it with SparseFile::At. At is the one source of the file's bytes: writing, digests and
 * comparisons go through it, so they agree wherever pieces overlap.
 */
#include "large_form.h"

#include "expected_texts.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace large {

using namespace harness;

namespace {

// Limits one wait, not a whole transfer: in TakeBody it starts anew with each poll, so a silent
// sender is noticed long before BODY_MS runs out.
const int WAIT_MS = 20000;
// A body of several GiB over loopback, compared as it comes.
const int BODY_MS = 240000;

} // namespace

std::string LargeRequest(const std::string& name)
{
    // The zeros supply the NUL after the name. The name must not exceed LONGEST_NAME: with 239
    // bytes, byte 239 is still zero and the tag follows at 240.
    std::string block(256, '\0');
    block.replace(0, name.size(), name);
    block.replace(240, TAG.size(), TAG);
    return block;
}

std::string Count64(int64_t value)
{
    // Unsigned, so that a negative count shifts in a defined way: -1 becomes eight FF bytes. 2
    // GiB, 0x80000000, becomes 00 00 00 80 00 00 00 00.
    uint64_t v = (uint64_t)value;
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[(size_t)i] = (char)((v >> (8 * i)) & 0xFF);
    return bytes;
}

std::string LargeAnswer(int64_t held) { return MARKER + Count64(held); }

std::string CheckedRequest(const std::string& name)
{
    std::string block = LargeRequest(name);
    // Both tags are 16 bytes long, so this one covers the other exactly and the block stays at 256
    // bytes.
    block.replace(240, CHECKED_TAG.size(), CHECKED_TAG);
    return block;
}

// 13 bytes: the mark in 0..3, the held size in 4..11, the state in 12. HeldOfCheckedAnswer reads
// these same positions.
std::string CheckedAnswer(int64_t held, int state) { return CHECKED_MARK + Count64(held) + std::string(1, (char)state); }

namespace {

// The hash value is two integers in the machine's own byte order; the canonical form fixes the
// order, so that its 16 bytes can be compared with those on the wire.
std::string Canonical(XXH128_hash_t hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return std::string((const char*)canonical.digest, sizeof canonical.digest);
}

} // namespace

std::string DigestOf(const std::string& bytes) { return Canonical(XXH3_128bits(bytes.data(), bytes.size())); }

std::string Receipt(int state, int64_t count, const std::string& digest)
{
    // 25 bytes: one for the state, eight for the count, 16 for the digest.
    return std::string(1, (char)state) + Count64(count) + digest;
}

namespace texts {

std::string Announced(int64_t count) { return Format("-> 받을 데이터 크기: %lld\n", (long long)count); }
std::string ResumeDone(int64_t count) { return Format("\n파일 전송 완료!: %lld 바이트\n", (long long)count); }
std::string TimedDone(int64_t count) { return Format("파일 전송 완료!: %lld 바이트\n", (long long)count); }
std::string HoldsSome(int64_t count)
{
    return Format("서버에 같은 이름의 파일이 이미 %lld 바이트 있어 보내지 않습니다. 이어 보내려면 tugline을 쓰시오\n",
                  (long long)count);
}
std::string HeldLonger(int64_t count) { return Format(expected::HELD_LONGER, (long long)count); }
std::string BadHeldSize(int64_t count)
{
    return Format("서버가 알린 받아 둔 크기가 올바르지 않습니다: %lld\n", (long long)count);
}

} // namespace texts

// The same size and seed must give the same file, so the order of the pieces matters: the seed
// grows by one with each piece kept, and where pieces overlap the later one counts. With a size of
// 100000 the first piece ends at 65553 and the last starts at 29999, whose bytes win from there
// on.
SparseFile::SparseFile(int64_t fileSize, uint32_t seed) : size(fileSize)
{
    // Odd lengths, so that no piece ends on a chunk's edge.
    auto add = [&](int64_t from, int64_t to) {
        // Clipping to the file lets the calls below name ranges that a small file does not have;
        // an empty range adds no piece and uses up no seed.
        from = std::max<int64_t>(from, 0);
        to = std::min(to, size);
        if (from < to) pieces.push_back({from, RandomBytes((size_t)(to - from), seed++)});
    };
    add(0, 65536 + 17);
    if (size > TWO_GIB - 40000) add(TWO_GIB - 40000, TWO_GIB + 40001);
    add(size - 70001, size);
}

std::string SparseFile::At(int64_t offset, size_t length) const
{
    // A range that runs past the end is cut short, and one that starts there gives "", so callers
    // may ask for whole steps.
    int64_t end = std::min(size, offset + (int64_t)length);
    if (offset >= end) return "";
    std::string bytes((size_t)(end - offset), '\0');
    // What no piece covers stays zero, as a hole reads. In a file of several GiB, At(65000, 1000)
    // takes 553 bytes from the first piece, which ends at 65553, and leaves 447 zeros.
    for (const Piece& p : pieces) {
        int64_t from = std::max(offset, p.offset);
        int64_t to = std::min(end, p.offset + (int64_t)p.bytes.size());
        if (from < to) bytes.replace((size_t)(from - offset), (size_t)(to - from), p.bytes, (size_t)(from - p.offset),
                                     (size_t)(to - from));
    }
    return bytes;
}

std::string SparseFile::DigestOf(int64_t length) const
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    // Hashing in steps keeps 16 MiB in memory instead of the whole file, and gives the same digest
    // as one call over all the bytes. A length past the end gives the digest of the whole file.
    for (int64_t at = 0; at < length; at += 16 * MiB) {
        std::string piece = At(at, (size_t)std::min<int64_t>(16 * MiB, length - at));
        XXH3_128bits_update(&state, piece.data(), piece.size());
    }
    return Canonical(XXH3_128bits_digest(&state));
}

bool SparseFile::Write(const std::string& path) const { return WriteBeginning(path, size); }

bool SparseFile::WriteBeginning(const std::string& path, int64_t length) const
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The file was emptied on opening, so extending it leaves one hole of the full length, into
    // which only the pieces are written.
    bool written = fd >= 0 && ftruncate(fd, (off_t)length) == 0;
    for (const Piece& p : pieces) {
        // A piece that starts at or past length must be skipped: the size computed below would be
        // zero or negative. After a failure the remaining pieces are skipped too.
        if (!written || p.offset >= length) continue;
        // Taken through At and not from p.bytes, so that overlapping pieces write the same bytes
        // whatever their order.
        std::string part = At(p.offset, (size_t)std::min<int64_t>((int64_t)p.bytes.size(), length - p.offset));
        written = pwrite(fd, part.data(), part.size(), (off_t)p.offset) == (ssize_t)part.size();
    }
    if (fd >= 0) close(fd);
    return written;
}

std::string SparseFile::Differs(const std::string& path, int64_t from, int64_t length) const
{
    int64_t stored = FileSize(path);
    // With the size settled first, a read below that comes back short of want is a difference and
    // not just an early end.
    if (stored != length) return "size " + std::to_string(stored) + ", not " + std::to_string(length);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "does not open";
    std::string buf((size_t)MiB, '\0');
    std::string differs;
    for (int64_t at = from; at < length && differs.empty(); at += MiB) {
        ssize_t n = pread(fd, buf.data(), buf.size(), (off_t)at);
        // Only the last step wants less than a MiB; the read still asks for a full one and stops
        // at the file's end.
        std::string want = At(at, (size_t)std::min<int64_t>(MiB, length - at));
        if (n != (ssize_t)want.size() || buf.compare(0, want.size(), want) != 0) {
            differs = "differs in the MiB from " + std::to_string(at);
        }
    }
    close(fd);
    return differs;
}

namespace {

// Takes what the sender sends up to its close, comparing it with the file
// from offset on, and counts it.
void TakeBody(Peer& peer, const SparseFile& file, int64_t offset, RawLargeRun& run)
{
    auto start = std::chrono::steady_clock::now();
    std::string buf(1 << 16, '\0');
    // Bounds the body as a whole, since a sender that trickles bytes would pass each single poll.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(BODY_MS)) {
        pollfd p{peer.Fd(), POLLIN, 0};
        if (poll(&p, 1, WAIT_MS) <= 0) {
            run.bodyDiffers = "the sender neither sent nor closed";
            return;
        }
        ssize_t n = recv(peer.Fd(), buf.data(), buf.size(), 0);
        // A close and a failed read both end the body. A body that stops early is not reported in
        // bodyDiffers; its length is in run.body.
        if (n <= 0) return;
        // Only the first difference is kept, but reading goes on, so that the sender is not held
        // up and the count is complete. Bytes past the file's end differ too, because At returns
        // fewer than n there.
        if (run.bodyDiffers.empty() && buf.compare(0, (size_t)n, file.At(offset + run.body, (size_t)n)) != 0) {
            run.bodyDiffers = "the body differs from the file at " + std::to_string(offset + run.body);
        }
        run.body += n;
    }
    run.bodyDiffers = "the body did not end in time";
}

} // namespace

RawLargeRun RunAgainstRawReceiver(const char* sender, const std::string& workDir, const std::string& input,
                                  const std::string& answer, bool closeAfterAnswer, size_t announcementSize,
                                  const SparseFile& file, int64_t held, bool checked)
{
    return RunAgainstRawReceiver(LINUX_BUILD, sender, workDir, input, answer, closeAfterAnswer, announcementSize,
                                 file, held, checked);
}

namespace {

// The held size of a whole checked answer of state 0; -1 for any other.
int64_t HeldOfCheckedAnswer(const std::string& answer)
{
    if (answer.size() != 13 || answer.compare(0, 4, CHECKED_MARK) != 0 || answer[12] != 0) return -1;
    int64_t held = 0;
    // Undoes Count64: starts at byte 11, the most significant, and ends at byte 4.
    for (int i = 7; i >= 0; --i) held = (held << 8) | (unsigned char)answer[(size_t)(4 + i)];
    return held;
}

} // namespace

RawLargeRun RunAgainstRawReceiver(const Build& build, const char* sender, const std::string& workDir,
                                  const std::string& input, const std::string& answer, bool closeAfterAnswer,
                                  size_t announcementSize, const SparseFile& file, int64_t held, bool checked)
{
    const int waitMs = std::max(WAIT_MS, build.waitMs);
    RawLargeRun run;
    // Listens before the sender is started, so that its connection finds a listener.
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    Process program(Command(build, sender), workDir);
    program.Write(input);
    program.CloseInput();
    Peer peer = listener.Accept(waitMs);
    run.connected = peer.Connected();
    if (run.connected) {
        run.block = peer.Receive(256, waitMs);
        if (run.block.size() == 256) {
            // A classic regatta sends its count here; nothing else may come.
            run.early = peer.Receive(8, 300);
            auto answered = std::chrono::steady_clock::now();
            peer.Send(answer);
            if (closeAfterAnswer) peer.Close();
            // -1 keeps the digest from being sent, for the unchecked form as well as for an answer
            // that is cut short or has another state.
            int64_t told = checked ? HeldOfCheckedAnswer(answer) : -1;
            // A receiver may claim more than the file has; the digest then covers the whole file.
            if (peer.Connected() && told >= 0) peer.Send(file.DigestOf(std::min(told, file.Size())));
            if (peer.Connected()) run.announcement = peer.Receive(announcementSize, waitMs);
            // Without the full announcement no body is taken, and answeredMs includes the time
            // spent waiting for the rest.
            if (peer.Connected() && run.announcement.size() == announcementSize) {
                TakeBody(peer, file, held, run);
                // The count covers the body alone, the digest the held bytes as well: with 100
                // held and a body of 50 it is 50 and the digest of the first 150.
                if (checked) peer.Send(Receipt(0, run.body, file.DigestOf(held + run.body)));
            }
            run.answeredMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - answered)
                                 .count();
            // Having met the end of the stream, it closes, as moorage does.
            peer.Close();
        }
    }
    // The output is read only after the program has ended or been killed, so that it is complete.
    run.exitCode = program.Wait(waitMs);
    run.out = WithoutCR(program.Stdout());
    run.err = WithoutCR(program.Stderr());
    return run;
}

std::string TextDiffers(const std::string& got, const std::string& want)
{
    if (got == want) return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    // Shows up to 40 bytes that still agree before the parting: for byte 100 the excerpts start at
    // 60. If one text is the beginning of the other, they part at the shorter one's end.
    size_t from = at > 40 ? at - 40 : 0;
    return "byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (wanted " +
           std::to_string(want.size()) + "): got \"" + got.substr(from, 200) + "\", wanted \"" +
           want.substr(from, 200) + "\"";
}

} // namespace large
