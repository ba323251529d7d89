// Console messages that must be seen as they happen.
#pragma once

// printf, then the message goes to the system at once, in one write. A
// program that prints through it keeps standard output fully buffered: an
// unbuffered stream would let the C library write a message in pieces
// (mingw's printf writes byte by byte, splitting CP949 characters), and a
// message left in the buffer would be lost when the program is stopped from
// outside.
#ifdef __MINGW_PRINTF_FORMAT
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
__attribute__((format(printf, 1, 2)))
#endif
void PrintNow(const char* format, ...);
