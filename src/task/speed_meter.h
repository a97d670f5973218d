#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/utils.h"

namespace kelt_pcdn::main_access {

// Counts the bytes of one source and tells their speed, in bytes per second.
class SpeedMeter {
 public:
  explicit SpeedMeter(uint32_t now) : start_stamp_(now), last_stamp_(now) {}

  void add(uint64_t bytes) { bytes_ += bytes; }
  uint64_t bytes() const { return bytes_; }
  uint32_t startStamp() const { return start_stamp_; }

  uint32_t average(uint32_t now) const { return speed(bytes_, now - start_stamp_); }
  // Since the previous call.
  uint32_t takeRecent(uint32_t now) {
    return speed(bytes_ - std::exchange(last_bytes_, bytes_), now - std::exchange(last_stamp_, now));
  }

 private:
  static uint32_t speed(uint64_t bytes, uint32_t ms) {
    return static_cast<uint32_t>(std::min<uint64_t>(Utils::safeDiv64(bytes * 1000, ms, 0), UINT32_MAX));
  }

  uint64_t bytes_ = 0;
  uint64_t last_bytes_ = 0;
  uint32_t start_stamp_;
  uint32_t last_stamp_;
};

}  // namespace kelt_pcdn::main_access
