#pragma once

#include <atomic>
#include <cstdint>

#include "base/time_stamp.h"

namespace kelt_pcdn::main_access {

/// The speed of the last closed window of 3 s or more. One thread at a time adds; any thread may read.
class SpeedWindow {
 public:
  void add(uint64_t bytes, uint32_t now) {
    bytes_ += bytes;
    if (start_ms_ == 0) start_ms_ = now;
    const uint32_t elapsed = now - start_ms_;
    if (elapsed < kWindowMs) return;
    speed_ = bytes_ * 1000 / elapsed;
    bytes_ = 0;
    start_ms_ = now;
  }

  /// As before the first window. Under the same rule as add().
  void reset() {
    bytes_ = 0;
    start_ms_ = 0;
    speed_ = 0;
  }

  /// In bytes per second; 0 once nobody adds any more.
  uint64_t speed(uint32_t now) const { return isTimeAfter(now, start_ms_ + kStaleMs) ? 0 : speed_.load(); }

 private:
  static constexpr uint32_t kWindowMs = 3000;
  static constexpr uint32_t kStaleMs = 6000;

  uint64_t bytes_ = 0;
  std::atomic<uint32_t> start_ms_{0};  // 0 until the first window opens.
  std::atomic<uint64_t> speed_{0};
};

}  // namespace kelt_pcdn::main_access
