#include "console.h"

#include "error_text.h"
#include "platform.h"
#include "texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr unsigned long long FLUSH_INTERVAL_MS = 40;
}

LiveOutput::LiveOutput() : terminal(OutputIsTerminal()), lastFlush(GetTickCount64()) {}

void LiveOutput::Pulse()
{
    if (!terminal) return;
    unsigned long long now = GetTickCount64();
    if (now - lastFlush < FLUSH_INTERVAL_MS) return;
    FlushOutput();
    lastFlush = now;
}

void Refuse(int code, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    PrintError("%s", message);
    exit(code);
}

void RefuseFile(const char* prefix)
{
    PrintFileError(prefix);
    exit(1);
}

void AnswerArguments(int argc, char** argv, const char* name, const char* usage)
{
    if (argc < 2) return;
    bool asked = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0);
    if (!asked) Refuse(1, "%s %s: %s", name, MOORAGE_VERSION, usage);
    PrintNow("%s %s: %s", name, MOORAGE_VERSION, usage);
    exit(0);
}

const char* ErrorText(int code, LPSTR* allocated, char* fallback, int fallbackSize)
{
    *allocated = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                   (DWORD)code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)allocated, 0,
                   nullptr);
    if (*allocated != nullptr) return *allocated;
    snprintf(fallback, (size_t)fallbackSize, TEXT_UNKNOWN_ERROR, code);
    return fallback;
}
