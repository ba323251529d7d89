// Reading the senders' answers: blank-separated words and numbers from the
// one standard input stream.
#pragma once

// The receiver's address as typed: at most 19 characters and the NUL.
constexpr int ADDRESS_SIZE = 20;

// Reads the next word into buffer (size bytes, the NUL included): up to white
// space or a NUL, which stays for the next read. False, with buffer empty,
// when input ends first. Ends the program with EXIT_REFUSED and the message
// when the word does not fit: a cut word would name another address or file.
bool ReadWord(char* buffer, int size, const char* tooLongMessage);

// Reads the receiver's address. Ends the program with EXIT_REFUSED and a
// message when input ends first, the word does not fit or it is no dotted
// IPv4 address: a name such as localhost is not looked up.
void ReadAddress(char (&ip)[ADDRESS_SIZE]);

// Whether text is an IPv4 address of four dotted decimal parts, each up to
// 255 and without leading zeros that would make it octal.
bool IsDottedAddress(const char* text);

// Reads the port: an optionally signed decimal number, after white space, up
// to the first byte that is no digit, of which only the low 16 bits count.
// Ends the program with EXIT_REFUSED and a message when input ends first, the
// text is no number or one beyond the 32-bit range (which "%d" would leave
// undefined), or the low 16 bits are 0: no receiver listens there, and a
// retrying script would try it for ever.
int ReadPort();

// Reads the file name into a 256-byte name block that the caller has zeroed.
// Ends the program with EXIT_REFUSED and a message when input ends first: the
// connection is made by then, so the message says that nothing is sent.
void ReadFileName(char* name);
