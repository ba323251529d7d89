// The file a sender sends.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens the named file for reading, with buffer as its stream buffer. Ends the
// program with exit code 1 when the file does not open ("파일 읽기 실패"), or
// when its size is 2 GiB or more or cannot be learned, so that no name block
// goes out for a file that cannot be announced.
FILE* OpenLocalFile(const char* name, char* buffer, size_t bufferSize);

// Shows output that must be seen as it happens (the senders' dots) on a
// terminal, at most every few tens of milliseconds; into a pipe or a file it
// leaves the output to the stream's own buffering.
class LiveOutput {
public:
    LiveOutput();
    void Pulse();

private:
    bool terminal;
    unsigned long long lastFlush;
};
