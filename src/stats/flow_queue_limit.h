#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {

/// How many flow records may wait for one report. The ceiling keeps a wild pushed value from filling the memory
/// while the statistics server is away.
inline uint32_t flowQueueLimit(const ServerConfig& config) {
  constexpr uint32_t kCeiling = 1000;
  return std::min(config.GetConfig(ConfigKey::kFlowQueueLimit), kCeiling);
}

}  // namespace kelt_pcdn::main_access
