// Pieces of the timing functions that are checked on their own.
#pragma once

#include <chrono>
#include <cstdint>

namespace port {

// The whole number of `tick`s in `elapsed`, wrapped at 2^32 as TIMEREAD and TIMEREADUS report it;
// 0 for a negative duration.
uint32_t WrapElapsed(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds tick);

// How long before its deadline DelayMicroseconds stops sleeping and spins; shorter delays only
// spin.
inline constexpr std::chrono::microseconds kDelaySpinStretch{60};

} // namespace port
