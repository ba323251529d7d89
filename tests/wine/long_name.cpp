// Prints, through the programs' own console code, the receiver's name line
// on standard output and the sender's line for a file of unknown size on
// standard error, for a name of "ab" and COUNT times "가" (no name a peer
// can send is that long: the name block holds 255 bytes); with "wait", it
// then waits for a line on standard input before it ends:
//   long_name COUNT [wait]
#include "console.h"
#include "texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char name[16384];

} // namespace

int main(int argc, char** argv)
{
    StartReceiverConsole();
    int count = argc > 1 ? atoi(argv[1]) : 0;
    const char* character = "가";
    size_t size = strlen(character);
    memcpy(name, "ab", 2);
    for (int i = 0; i < count && 2 + (size_t)(i + 1) * size < sizeof name; ++i) {
        memcpy(name + 2 + (size_t)i * size, character, size);
    }
    PrintNow(TEXT_NAME_LINE, name);
    PrintError(TEXT_SIZE_UNKNOWN, name);
    // Wine's console can lose what it has not drawn yet when its last program
    // ends: a test reads the screen while the program still waits.
    if (argc > 2 && strcmp(argv[2], "wait") == 0) {
        for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) {
        }
    }
    return 0;
}
