#include "console_input.h"

#include "protocol.h"
#include "texts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Refuse(const char* message)
{
    fflush(stdout);
    fputs(message, stderr);
    exit(1);
}

} // namespace

bool ReadWord(char* buffer, int size, const char* tooLongMessage)
{
    buffer[0] = '\0';
    // Skip white space, line breaks included, then take the word.
    int c = getchar();
    while (c != EOF && isspace(c)) c = getchar();
    if (c == EOF) return false;
    int length = 0;
    while (c != EOF && !isspace(c)) {
        if (length == size - 1) Refuse(tooLongMessage);
        buffer[length++] = (char)c;
        c = getchar();
    }
    buffer[length] = '\0';
    // The blank that ended the word stays for the next read, as with scanf.
    if (c != EOF) ungetc(c, stdin);
    return true;
}

void ReadAddress(char* ip)
{
    if (!ReadWord(ip, 20, TEXT_ADDRESS_TOO_LONG)) Refuse(TEXT_NO_ANSWER);
}

int ReadNumber()
{
    int number = 0;
    int fields = scanf("%d", &number);
    if (fields == EOF) Refuse(TEXT_NO_ANSWER);
    if (fields != 1) Refuse(TEXT_PORT_NOT_NUMBER);
    return number;
}

void ReadFileName(char* name)
{
    ReadWord(name, NAME_BLOCK_SIZE, TEXT_NAME_TOO_LONG);
}
