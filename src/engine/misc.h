#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Helpers for the engine's log lines.
namespace kelt_pcdn::Misc {

// The SHA-1 of `data` when the configuration asks for it in the log; otherwise empty.
std::string shaHexIfEnabled(std::string_view data);

// Leaves a value that is not set (all ones) as it is; 0 for a zero divisor.
constexpr uint32_t safeDiv(uint32_t value, uint32_t divisor) {
  if (value == UINT32_MAX) return value;
  return divisor == 0 ? 0 : value / divisor;
}

// Logs a text in up to ten lines, each with the tag and the prefix.
void printLongLog(std::string_view text, const char* tag, std::string_view prefix);

}  // namespace kelt_pcdn::Misc
