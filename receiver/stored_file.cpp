#include "stored_file.h"

#include <cstring>

void StoredFile::Open(AppendFile opened, int64_t limit)
{
    file = opened;
    room = limit;
    total = 0;
    staged = 0;
}

StoredFile::Outcome StoredFile::Store(int count, bool ended)
{
    staged += count;
    int ready = ended ? staged : staged - staged % CHUNK_SIZE;
    int fit = Fitting(ready);
    if (!AppendBytes(file, buffer, fit)) return WRITE_FAILED;
    total += fit;
    if (fit < ready) return FULL;
    staged -= ready;
    memmove(buffer, buffer + ready, (size_t)staged);
    return STORED;
}

// How many of length bytes ready to be stored the file may still take: all
// of them, or the whole chunks that keep it within room.
int StoredFile::Fitting(int length) const
{
    int64_t left = room - total;
    return length <= left ? length : (int)(left - left % CHUNK_SIZE);
}

bool StoredFile::Close()
{
    return CloseAppendFile(file);
}
