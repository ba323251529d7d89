#include "console_input.h"

#include "console.h"
#include "protocol.h"
#include "texts.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Refuse(const char* message)
{
    PrintError("%s", message);
    exit(1);
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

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
        if (length == size - 1) Refuse(tooLongMessage);
        buffer[length++] = (char)c;
        c = ReadInput();
    }
    buffer[length] = '\0';
    // The blank that ended the word stays for the next read, as with scanf.
    if (c != EOF) UnreadInput(c);
    return true;
}

void ReadAddress(char* ip)
{
    if (!ReadWord(ip, 20, TEXT_ADDRESS_TOO_LONG)) Refuse(TEXT_NO_ANSWER);
}

int ReadNumber()
{
    int c = ReadInput();
    while (c != EOF && isspace(c)) c = ReadInput();
    if (c == EOF) Refuse(TEXT_NO_ANSWER);
    bool negative = c == '-';
    if (c == '-' || c == '+') c = ReadInput();
    if (!IsDigit(c)) Refuse(TEXT_PORT_NOT_NUMBER);
    // The magnitude, refused as soon as it leaves the 32-bit range.
    int64_t magnitude = 0;
    const int64_t limit = negative ? -(int64_t)INT32_MIN : (int64_t)INT32_MAX;
    while (IsDigit(c)) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) Refuse(TEXT_PORT_NOT_NUMBER);
        c = ReadInput();
    }
    // What follows the digits stays for the next read, as with scanf.
    if (c != EOF) UnreadInput(c);
    return (int)(negative ? -magnitude : magnitude);
}

void ReadFileName(char* name)
{
    ReadWord(name, NAME_BLOCK_SIZE, TEXT_NAME_TOO_LONG);
}
