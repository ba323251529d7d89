#include "shown_name.h"

#include "texts.h"

void ShownName(const char* name, char* shown)
{
    const unsigned char* in = (const unsigned char*)name;
    while (*in != '\0') {
        if (TEXTS_IN_UTF8 && in[0] == 0xC2 && in[1] >= 0x80 && in[1] <= 0x9F) {
            *shown++ = '?';
            in += 2;
            continue;
        }
        *shown++ = *in < 0x20 || *in == 0x7F ? '?' : (char)*in;
        ++in;
    }
    *shown = '\0';
}
