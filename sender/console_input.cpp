#include "console_input.h"

#include "console.h"
#include "exit_codes.h"
#include "protocol.h"
#include "texts.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// One part of a dotted address, from text on: decimal digits of a value up
// to 255, up to a dot or the end; sets text past it. False otherwise, and
// for leading zeros before a value of 8 or more, which the address
// conversion would read as octal: 010 is 8 there.
bool ReadAddressPart(const char*& text)
{
    const char* start = text;
    int value = 0;
    while (IsDigit(*text)) {
        value = value * 10 + (*text - '0');
        if (value > 255) return false;
        text++;
    }
    if (text == start) return false;
    return !(start[0] == '0' && text - start > 1 && value >= 8);
}

} // namespace

bool ReadWord(char* buffer, int size, const char* tooLongMessage)
{
    buffer[0] = '\0';
    // Skip white space, line breaks included, then take the word.
    int c = ReadInput();
    while (c != EOF && isspace(c)) c = ReadInput();
    if (c == EOF) return false;
    int length = 0;
    // A NUL ends the word too: no text can hold bytes after it, and the name
    // block may hold only zeros there.
    while (c != EOF && c != '\0' && !isspace(c)) {
        if (length == size - 1) Refuse(EXIT_REFUSED, "%s", tooLongMessage);
        buffer[length++] = (char)c;
        c = ReadInput();
    }
    buffer[length] = '\0';
    // The blank that ended the word stays for the next read, as with scanf.
    if (c != EOF) UnreadInput(c);
    return true;
}

bool IsDottedAddress(const char* text)
{
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *text++ != '.') return false;
        if (!ReadAddressPart(text)) return false;
    }
    return *text == '\0';
}

void ReadAddress(char (&ip)[ADDRESS_SIZE])
{
    if (!ReadWord(ip, ADDRESS_SIZE, TEXT_ADDRESS_TOO_LONG)) Refuse(EXIT_REFUSED, TEXT_NO_ANSWER);
    if (!IsDottedAddress(ip)) Refuse(EXIT_REFUSED, TEXT_ADDRESS_NOT_DOTTED);
}

int ReadPort()
{
    int c = ReadInput();
    while (c != EOF && isspace(c)) c = ReadInput();
    if (c == EOF) Refuse(EXIT_REFUSED, TEXT_NO_ANSWER);
    bool negative = c == '-';
    if (c == '-' || c == '+') c = ReadInput();
    if (!IsDigit(c)) Refuse(EXIT_REFUSED, TEXT_PORT_NOT_NUMBER);
    // The magnitude, refused as soon as it leaves the 32-bit range.
    int64_t magnitude = 0;
    const int64_t limit = negative ? -(int64_t)INT32_MIN : (int64_t)INT32_MAX;
    while (IsDigit(c)) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) Refuse(EXIT_REFUSED, TEXT_PORT_NOT_NUMBER);
        c = ReadInput();
    }
    // What follows the digits stays for the next read, as with scanf.
    if (c != EOF) UnreadInput(c);
    int port = (int)(negative ? -magnitude : magnitude);
    if ((port & 0xFFFF) == 0) Refuse(EXIT_REFUSED, TEXT_PORT_ZERO);
    return port;
}

void ReadFileName(char* name)
{
    if (!ReadWord(name, NAME_BLOCK_SIZE, TEXT_NAME_TOO_LONG)) Refuse(EXIT_REFUSED, TEXT_NO_FILE_NAME);
}
