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

    // Takes the file opened for appending, which may grow by limit bytes
    // more; Close closes it.
    void Open(AppendFile opened, int64_t limit);
    // The spare room of the buffer, behind the bytes that wait there: where
    // the next receive puts its bytes, and how many fit.
    char* Spare() { return buffer + staged; }
    int SpareSize() const { return (int)sizeof buffer - staged; }
    // Takes count bytes received into Spare(): appends the whole chunks
    // among what waits, and when the stream has ended the rest too.
    Outcome Store(int count, bool ended);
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
    int Fitting(int length) const;

    AppendFile file;
    bool digesting = false;
    Digest digest;
    int64_t room;
    int64_t total;
    // Bytes received and not yet appended, at the start of buffer.
    int staged;
    // One receive brings as many bytes as the connection has, up to all of
    // this, and its whole chunks go to the file in one write: larger was
    // no faster, smaller was.
    char buffer[64 * CHUNK_SIZE];
};
