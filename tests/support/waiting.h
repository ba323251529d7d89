// Bounded waits for the harness's own sources (not part of harness.h): every
// loop that waits for a program checks a clock against its time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace harness {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace harness
