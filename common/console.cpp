#include "console.h"

#include "platform.h"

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
