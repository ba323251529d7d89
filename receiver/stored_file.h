// The stored file of one connection's body: the bytes as they come off the
// connection, appended in whole chunks, counted, and kept within the largest
// size that a count of the connection's form holds.
#pragma once

#include "digest.h"
#include "file_system.h"
#include "protocol.h"

#include <cstdint>
#include <cstdio>

class StoredFile {
public:
    // How a Store went: STORED; WRITE_FAILED, errno saying why; FULL when
    // the file reached its largest size and took only the chunks that fit.
    enum Outcome { STORED, WRITE_FAILED, FULL };

    // Takes the file opened for appending, which holds held bytes and may
    // grow by limit bytes more; Close closes it.
    void Open(AppendFile opened, int64_t held, int64_t limit);
    // The spare room of the buffer, behind the bytes that wait there: where
    // the next receive puts its bytes, and how many fit, up to the end of
    // the batch, never nothing.
    char* Spare() { return buffer + staged; }
    int SpareSize() const { return batch - staged; }
    // Takes count bytes received into Spare(): appends the batch once it is
    // full, and when the stream has ended all that waits.
    Outcome Store(int count, bool ended);
    // Whether whole chunks wait for the batch to fill.
    bool ChunksWaiting() const { return staged >= CHUNK_SIZE; }
    // Appends the whole chunks that wait, before the batch is full.
    Outcome Flush();
    // The bytes appended since Open.
    int64_t Stored() const { return total; }
    // False, with errno set, when the close reports a failed write.
    bool Close();

    // The checked form's digest: begun over the first length bytes of the
    // stored file, read from beginning, and carried on over every byte that
    // Store appends after it, until StopDigest. False, with errno set (EIO
    // for a file shorter than length), when those bytes cannot be read.
    bool DigestBeginning(FILE* beginning, int64_t length);
    // The digest of the beginning and of the bytes appended since.
    void DigestValue(char (&out)[DIGEST_SIZE]) const { digest.Value(out); }
    void StopDigest() { digesting = false; }

private:
    Outcome Append(int ready);
    int Fitting(int length) const;
    void NextBatch();

    AppendFile file;
    bool digesting = false;
    Digest digest;
    int64_t room;
    int64_t total;
    // The file's size at Open, where it is a whole number of chunks; else
    // 0, and the batches count from the body's start, as its chunks do.
    int64_t start;
    // Bytes received and not yet appended, at the start of buffer.
    int staged;
    // The bytes from the buffer's start to the end of this batch.
    int batch;
    // A batch ends where the file (as far as this connection knows it)
    // reaches a whole number of buffers: the page cache builds its pages
    // along the writes, and appends that fill aligned pieces of this size
    // cost the least; 512 KiB took 0.86 of 256 KiB's time on two cores,
    // within the receiver's memory ceiling (bench/README.md has the figures).
    char buffer[128 * CHUNK_SIZE];
};
