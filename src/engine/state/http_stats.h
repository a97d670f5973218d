#pragma once

#include <cstdint>

namespace kelt_pcdn::main_access {

// The engine's overall HTTP throughput. Lives on "pcdn_main".
class HttpStats {
 public:
  void add(uint64_t bytes, uint64_t ms) {
    if (bytes == 0 || ms == 0) return;
    if (bytes_ > kRestartBytes) *this = {};
    bytes_ += bytes;
    ms_ += ms;
  }

  // Bytes per second; 0 until there is enough to judge by.
  uint64_t speed() const { return bytes_ < kMinBytes ? 0 : bytes_ * 1000 / ms_; }

 private:
  static constexpr uint64_t kMinBytes = uint64_t{1} << 20;
  static constexpr uint64_t kRestartBytes = uint64_t{25} << 32;

  uint64_t bytes_ = 0;
  uint64_t ms_ = 0;
};

}  // namespace kelt_pcdn::main_access
