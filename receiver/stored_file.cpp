#include "stored_file.h"

#include <cerrno>
#include <cstring>

void StoredFile::Open(AppendFile opened, int64_t held, int64_t limit)
{
    file = opened;
    room = limit;
    total = 0;
    start = held % CHUNK_SIZE == 0 ? held : 0;
    staged = 0;
    NextBatch();
}

// The digest's pieces go through the body's buffer, which waits for the
// body until then: no memory of its own.
bool StoredFile::DigestBeginning(FILE* beginning, int64_t length)
{
    digest.Start();
    digesting = true;
    if (digest.AddFrom(beginning, length, buffer, sizeof buffer) == length) return true;
    if (ferror(beginning) == 0) errno = EIO;
    return false;
}

StoredFile::Outcome StoredFile::Store(int count, bool ended)
{
    staged += count;
    if (ended) return Append(staged);
    int whole = staged - staged % CHUNK_SIZE;
    // Chunks past the largest size are refused as soon as they are whole.
    if (staged == batch || Fitting(whole) < whole) return Append(whole);
    return STORED;
}

StoredFile::Outcome StoredFile::Flush()
{
    return Append(staged - staged % CHUNK_SIZE);
}

// Appends the first ready bytes that wait, in one write, as far as they fit.
StoredFile::Outcome StoredFile::Append(int ready)
{
    if (ready == 0) return STORED;
    int fit = Fitting(ready);
    if (!AppendBytes(file, buffer, fit)) return WRITE_FAILED;
    if (digesting) digest.Add(buffer, (size_t)fit);
    total += fit;
    if (fit < ready) return FULL;
    staged -= ready;
    memmove(buffer, buffer + ready, (size_t)staged);
    NextBatch();
    return STORED;
}

// How many of length bytes ready to be stored the file may still take: all
// of them, or the whole chunks that keep it within room.
int StoredFile::Fitting(int length) const
{
    int64_t left = room - total;
    return length <= left ? length : (int)(left - left % CHUNK_SIZE);
}

// The next batch ends at the next whole number of buffers past what is
// appended: a whole number of chunks away, more than what still waits.
void StoredFile::NextBatch()
{
    batch = (int)sizeof buffer - (int)((start + total) % (int64_t)sizeof buffer);
}

bool StoredFile::Close()
{
    return CloseAppendFile(file);
}
