#pragma once

#include <cstdint>

#include "base/log.h"
#include "base/time_stamp.h"

namespace kelt_pcdn {

/// Logs a scope that took longer than it should. `name` must outlive it.
class PerfChecker {
 public:
  PerfChecker(const char* name, uint32_t thresholdMs) : threshold_ms_(thresholdMs), name_(name) {}
  PerfChecker(const PerfChecker&) = delete;
  PerfChecker& operator=(const PerfChecker&) = delete;

  ~PerfChecker() {
    const uint32_t now = nowMs();
    if (isTimeAfter(now, start_) && now - start_ > threshold_ms_) {
      LOG_DEBUG("%s spend too long %u", name_, now - start_);
    }
  }

 private:
  const uint32_t start_ = nowMs();
  const uint32_t threshold_ms_;
  const char* const name_;
};

}  // namespace kelt_pcdn
