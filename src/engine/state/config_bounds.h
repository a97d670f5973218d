#pragma once

#include <cstdint>
#include <span>

#include "engine/state/config_key.h"

namespace kelt_pcdn::main_access {

class ServerConfig;

// The values with which a key still works. The tracker may push any 32-bit value, and a length of 0 would cut a
// download into bytes, a count of 0 stall it, a period of 0 or of weeks leave it waiting for ever. A reader of such a
// key takes the nearest value within its bound instead: up to `least` or down to `most`, and then to the nearest
// multiple of `multiple`.
struct ConfigBound {
  ConfigKey key;
  uint32_t least;
  uint32_t most;
  uint32_t multiple = 1;  // the unit that a boundary depends on
};

// No period is longer: what is done now and then is still done, and every wrap-safe comparison of stamps holds.
inline constexpr uint32_t kLongestPeriodMs = 3'600'000;

// Every bounded key. docs/configuration.md gives the same.
std::span<const ConfigBound> configBounds();

// `value` as `key` can use it; any value of a key without a bound.
uint32_t workableValue(ConfigKey key, uint32_t value);

// The key's current value, so taken.
uint32_t workableConfig(const ServerConfig& config, ConfigKey key);

}  // namespace kelt_pcdn::main_access
