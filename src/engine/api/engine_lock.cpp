#include "engine/api/engine_lock.h"

#include <cstddef>
#include <new>

namespace kelt_pcdn::main_access {

void EngineLock::lock() {
  const std::thread::id caller = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  if (owner_ != caller) {
    const uint32_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    owner_ = caller;
  }
  ++depth_;
}

void EngineLock::unlock() {
  const std::lock_guard guard(mutex_);
  if (--depth_ != 0) return;
  owner_ = {};
  ++serving_;
  turn_.notify_all();
}

bool EngineLock::isHeldByCaller() const {
  const std::lock_guard guard(mutex_);
  return owner_ == std::this_thread::get_id();
}

EngineLock& engineLock() {
  // Never destroyed: a host's own static destructors may still call the API.
  alignas(EngineLock) static std::byte storage[sizeof(EngineLock)];
  static auto* const lock = new (storage) EngineLock;
  return *lock;
}

}  // namespace kelt_pcdn::main_access
