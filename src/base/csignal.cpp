/*
 * Holds a notification in a flag under the mutex, so it outlasts the call until a wait consumes
 * it.
 */
#include "base/csignal.h"

#include <chrono>

namespace kelt_pcdn::vexTrans {

void CSignal::wait(uint32_t ms) {
  std::unique_lock lock(mutex_);
  const auto isNotified = [this] { return notified_; };
  if (ms == 0) {
    condition_.wait(lock, isNotified);
  } else {
    condition_.wait_for(lock, std::chrono::milliseconds(ms), isNotified);
  }
  // Several notifications before a wait merge into one.
  notified_ = false;
}

void CSignal::notify() {
  {
    const std::lock_guard lock(mutex_);
    notified_ = true;
  }
  condition_.notify_one();
}

}  // namespace kelt_pcdn::vexTrans
