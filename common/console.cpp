#include "console.h"

#include "error_text.h"
#include "platform.h"
#include "texts.h"

#include <cstdio>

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
