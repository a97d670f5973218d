#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace kelt_pcdn {

/// For a line that anyone can cause at will, such as the drop of a forged datagram: lets one through a second and
/// holds back the rest, so that a flood neither buries the log nor costs a formatting each. The caller's counters
/// still count every one. One owner, on one thread or under one lock.
class LogLimit {
 public:
  static constexpr uint32_t kPeriodMs = 1000;

  /// When the line may go now: how many were held back since the last one that went.
  std::optional<uint32_t> pass(uint32_t now) {
    if (passed_ && now - last_ < kPeriodMs) {
      ++held_back_;
      return std::nullopt;
    }
    passed_ = true;
    last_ = now;
    return std::exchange(held_back_, 0);
  }

 private:
  bool passed_ = false;
  uint32_t last_ = 0;
  uint32_t held_back_ = 0;
};

}  // namespace kelt_pcdn
