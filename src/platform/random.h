#pragma once

#include <cstdint>

// The library's own generator, so that the host's rand() sequence is left alone. Any thread; not for secrets.
namespace platform {

uint32_t random32();

/// 0 to bound - 1; 0 when the bound is 0.
inline uint32_t randomBelow(uint32_t bound) { return static_cast<uint32_t>(uint64_t{random32()} * bound >> 32); }

/// 0 to 32767.
inline uint32_t random15() { return randomBelow(1U << 15); }

}  // namespace platform
