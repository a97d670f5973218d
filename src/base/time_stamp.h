#pragma once

#include <cstdint>

#include "platform/clock.h"

// Time stamps are 32-bit milliseconds and wrap every 49.7 days: never compare two with a plain "<".
namespace kelt_pcdn {

inline uint32_t nowMs() { return static_cast<uint32_t>(platform::monotonicMs()); }

using platform::sleepMs;

/// `a` is later than `b`.
constexpr bool isTimeAfter(uint32_t a, uint32_t b) { return a != b && a - b < 0x7FFFFFFF; }

}  // namespace kelt_pcdn

namespace common {

/// `stamp` is now or earlier.
constexpr bool timeReached(uint32_t now, uint32_t stamp) { return now - stamp < 0x7FFFFFFF; }

}  // namespace common
