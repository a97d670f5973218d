#pragma once

#include <cstdint>

// The library's own generators, so that the host's rand() sequence is left alone. Any thread.
namespace platform {

/// Fast and well mixed, but predictable to one who has seen a few values: not for anything a stranger must not guess.
uint32_t random32();

/// 0 to bound - 1; 0 when the bound is 0.
inline uint32_t randomBelow(uint32_t bound) { return static_cast<uint32_t>(uint64_t{random32()} * bound >> 32); }

/// 0 to 32767.
inline uint32_t random15() { return randomBelow(1U << 15); }

/// Drawn from the kernel's cryptographic source: for values that a peer only echoes back, which a stranger who
/// cannot see our traffic must not be able to guess. Never blocks once the system has booted.
uint32_t unguessable32();

}  // namespace platform
