#pragma once

#include <cstdint>

// Periods come from pushed keys and can be anything, so they are kept in 64 bits and never added to a time stamp.
namespace kelt_pcdn::main_access {

inline constexpr uint32_t kTickMs = 1000;

constexpr uint64_t periodOfSeconds(uint32_t seconds) { return uint64_t{seconds} * 1000; }

constexpr bool hasElapsed(uint64_t periodMs, uint32_t since, uint32_t now) { return now - since >= periodMs; }

// Whether something that happens every `period` ticks is due; a period of 0 stands for `fallback`.
constexpr bool isDueOnTick(uint32_t tick, uint32_t period, uint32_t fallback) {
  return tick % (period != 0 ? period : fallback) == 0;
}

}  // namespace kelt_pcdn::main_access
