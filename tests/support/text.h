// Texts the programs write, as the tests expect them, and the protocol's
// bytes, as a peer sends them.
#pragma once

#include <cstdint>
#include <string>

namespace harness {

// A console text as the programs write it: the UTF-8 text of the test turned
// into the build's console code page (CP949, or UTF-8).
std::string Console(const std::string& utf8);
// Printf-style formatting of a UTF-8 text, then Console.
std::string ConsoleFormat(const char* utf8Format, ...);
// A UTF-8 text in the named code page (an iconv name such as "CP949"), for
// a build whose console code page is not this build's.
std::string InCodePage(const char* codePage, const std::string& utf8);
// A UTF-8 text in CP949, the code page the Windows build always writes.
std::string Cp949(const std::string& utf8);
// Printf-style formatting of a UTF-8 text, staying UTF-8.
std::string Format(const char* utf8Format, ...);
// The program's output with Windows' CR LF line ends turned into LF.
std::string WithoutCR(const std::string& text);
// A text with LF line ends as Windows writes it to a file: CR LF.
std::string WithCR(const std::string& text);
// How often needle stands in text.
int Occurrences(const std::string& text, const std::string& needle);

// Whether text begins with prefix.
bool StartsWith(const std::string& text, const std::string& prefix);
// The system's text for an error number with its line end, as perror ends a line.
std::string SystemText(int code);
// A perror line: its UTF-8 start (the prefix and ": ") in the build's code
// page, then the system's text for code.
std::string PerrorLine(const char* utf8Start, int code);
// Whether err is one perror line that begins with start (as the program
// writes it: Console(), or the build's ConsoleOf()) and has some system text
// after it.
bool IsPerrorLine(const std::string& err, const std::string& start);

// Protocol bytes.
std::string NameBlock(const std::string& name);
std::string WireCount(int32_t value);
std::string RandomBytes(size_t length, uint32_t seed);
// The bytes of one whole transfer as a resuming sender sends them when
// nothing is held: name block, announced size, body.
std::string TransferBytes(const std::string& name, int32_t announced, const std::string& body);

} // namespace harness
