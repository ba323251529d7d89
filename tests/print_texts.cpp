// Prints every console text of common/texts.h in the bytes this build writes
// (the console's code page): its name, a tab, the text and a NUL each. The
// test of the man pages holds their tables of messages to these.
#include <cstdio>

#include "texts.h"

#define TEXT(name) std::printf("%s\t%s%c", #name, name, '\0');

int main() {
// One TEXT(name) line per text, made from texts.h when the build is configured.
#include "text_names.inc"
    return 0;
}
