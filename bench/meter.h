#pragma once

#include <cstdint>
#include <ctime>

namespace bench {

inline constexpr uint64_t kMiB = 1 << 20;
inline constexpr uint64_t kGiB = 1 << 30;

/// Measures from its construction on.
class Meter {
 public:
  double seconds() const { return read(CLOCK_MONOTONIC) - start_; }
  /// Of all threads of this process, in user and in kernel mode.
  double cpuSeconds() const { return read(CLOCK_PROCESS_CPUTIME_ID) - cpu_start_; }

 private:
  static double read(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  double start_ = read(CLOCK_MONOTONIC);
  double cpu_start_ = read(CLOCK_PROCESS_CPUTIME_ID);
};

}  // namespace bench
