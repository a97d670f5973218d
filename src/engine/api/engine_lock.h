#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelt_pcdn::main_access {

// Held by every API call and by every callback into the host, so that the two never overlap.
//
// Re-entrant, since a callback may call the API. And first come, first served: with a backlog the
// callback thread asks again the moment it lets go, and with a plain mutex it would keep a host's
// StopTask or Pause waiting until the whole backlog was delivered.
class EngineLock {
 public:
  void lock();
  void unlock();
  bool isHeldByCaller() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
  uint32_t next_ticket_ = 0;
  uint32_t serving_ = 0;
};

// All engine objects of the process drive one core, and so they share one lock.
EngineLock& engineLock();

using EngineGuard = std::lock_guard<EngineLock>;

}  // namespace kelt_pcdn::main_access
