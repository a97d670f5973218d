#pragma once

#include <cstdint>

namespace kelt_pcdn::main_access {

enum class PcdnNetworkState : uint32_t { kNotReachable = 0, kMobile = 1, kWifi = 2 };

// A host may say anything; what is neither 0 nor 1 counts as Wi-Fi.
constexpr PcdnNetworkState networkStateFromHost(uint32_t value) {
  return value < 2 ? static_cast<PcdnNetworkState>(value) : PcdnNetworkState::kWifi;
}

}  // namespace kelt_pcdn::main_access
