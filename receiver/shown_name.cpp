#include "shown_name.h"

#include "texts.h"

namespace {

// Whether the two bytes make one CP949 character: a lead of 81 to C6 takes
// the trails 41 to 5A, 61 to 7A and 81 to FE; a lead of C7 to FE takes A1 to
// FE only.
bool IsCp949Pair(unsigned char lead, unsigned char trail)
{
    if (lead >= 0x81 && lead <= 0xC6) {
        return (trail >= 0x41 && trail <= 0x5A) || (trail >= 0x61 && trail <= 0x7A) ||
               (trail >= 0x81 && trail <= 0xFE);
    }
    return lead >= 0xC7 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE;
}

bool IsC0(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool IsC1(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

} // namespace

void ShownName(const char* name, char* shown)
{
    const unsigned char* in = (const unsigned char*)name;
    while (*in != '\0') {
        if (TEXTS_IN_UTF8 && in[0] == 0xC2 && IsC1(in[1])) {
            *shown++ = '?';
            in += 2;
        } else if (!TEXTS_IN_UTF8 && IsCp949Pair(in[0], in[1])) {
            *shown++ = (char)*in++;
            *shown++ = (char)*in++;
        } else {
            bool control = IsC0(*in) || (!TEXTS_IN_UTF8 && IsC1(*in));
            *shown++ = control ? '?' : (char)*in;
            ++in;
        }
    }
    *shown = '\0';
}
