/*
 * Builds the byte strings that tests send to programs or compare with their output. Texts stay
 * UTF-8 until InCodePage converts them through iconv, which the console helpers reach with the
 * build's own charset. The protocol helpers lay out fixed-width fields, which TransferBytes joins
 * into one transfer. No function keeps state between calls.
 */
#include "text.h"

#include <iconv.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace harness {

std::string InCodePage(const char* codePage, const std::string& utf8)
{
    if (strcmp(codePage, "UTF-8") == 0) return utf8;
    iconv_t cd = iconv_open(codePage, "UTF-8");
    if (cd == (iconv_t)-1) throw std::runtime_error(std::string("iconv_open failed for ") + codePage);
    // CP949 needs at most two bytes per character and UTF-8 at least one, so twice the input is
    // room enough.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == (size_t)-1) throw std::runtime_error(std::string("text has no form in ") + codePage);
    // outLeft is the unused room: one three-byte Hangul syllable gets 10 bytes, leaves 8 and
    // yields 2.
    out.resize(out.size() - outLeft);
    return out;
}

std::string Console(const std::string& utf8) { return InCodePage(MOORAGE_CONSOLE_CHARSET, utf8); }

std::string Cp949(const std::string& utf8) { return InCodePage("CP949", utf8); }

namespace {

// The formats are the tests' own expected texts, passed on as they are.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string FormatList(const char* utf8Format, va_list args)
{
    // A formatted text holds at most 4095 bytes; vsnprintf cuts the rest.
    char buf[4096];
    vsnprintf(buf, sizeof buf, utf8Format, args);
    return buf;
}
#pragma GCC diagnostic pop

} // namespace

std::string Format(const char* utf8Format, ...)
{
    va_list args;
    va_start(args, utf8Format);
    std::string text = FormatList(utf8Format, args);
    va_end(args);
    return text;
}

std::string ConsoleFormat(const char* utf8Format, ...)
{
    va_list args;
    va_start(args, utf8Format);
    std::string text = FormatList(utf8Format, args);
    va_end(args);
    return Console(text);
}

std::string WithoutCR(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF goes, so "a\r\r\n" becomes "a\r\n" and a lone CR stays
        // visible to the test.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string WithCR(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string SystemText(int code) { return std::string(strerror(code)) + "\n"; }

std::string PerrorLine(const char* utf8Start, int code) { return Console(utf8Start) + SystemText(code); }

bool IsPerrorLine(const std::string& err, const std::string& start)
{
    // At least one byte must stand between start and the line end, and the only line break must be
    // the last byte.
    return StartsWith(err, start) && err.size() > start.size() + 1 && Occurrences(err, "\n") == 1 &&
           err.back() == '\n';
}

std::string NameBlock(const std::string& name)
{
    std::string block(256, '\0');
    // A shorter name is padded with zeros; one of 256 bytes or more fills the block without a
    // terminating zero.
    block.replace(0, std::min<size_t>(name.size(), 256), name.substr(0, 256));
    return block;
}

std::string WireCount(int32_t value)
{
    uint32_t v = (uint32_t)value;
    std::string bytes(4, '\0');
    // Low byte first on any host: 10000 (0x2710) gives 10 27 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = (char)((v >> (8 * i)) & 0xFF);
    return bytes;
}

std::string TransferBytes(const std::string& name, int32_t announced, const std::string& body)
{
    return NameBlock(name) + WireCount(announced) + body;
}

std::string RandomBytes(size_t length, uint32_t seed)
{
    // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere.
    std::mt19937 gen(seed);
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = (char)(gen() & 0xFF);
    return bytes;
}

int Occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    // Matches don't overlap ("aa" stands twice in "aaaa"); needle must not be empty, since its
    // length moves the search on.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

} // namespace harness
