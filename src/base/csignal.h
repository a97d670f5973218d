#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kelt_pcdn::vexTrans {

/// Wakes one sleeping thread. A notification given while nobody waits ends the next wait at once.
class CSignal {
 public:
  /// 0 waits without limit.
  void wait(uint32_t ms);
  void notify();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool notified_ = false;
};

}  // namespace kelt_pcdn::vexTrans
