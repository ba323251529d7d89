// Prints, through the programs' own console code, the receiver's name line
// on standard output and the sender's line for a file of unknown size on
// standard error, for a name of "ab" and COUNT times "가" (no name a peer
// can send is that long: the name block holds 255 bytes):
//   long_name COUNT
#include "console.h"
#include "texts.h"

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
    return 0;
}
