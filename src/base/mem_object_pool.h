#pragma once

#include <memory>
#include <vector>

#include "base/critical_section.h"
#include "platform/process_wide.h"

namespace kelt_pcdn {

/// The process's store of idle objects of one type, which must have clear(). Any thread.
/// It keeps objects only between create() and destroy(), and lends fresh ones outside that time.
template <typename T>
class MemObjectPool {
  struct Return {
    void operator()(T* object) const { instance().put(std::unique_ptr<T>(object)); }
  };

 public:
  /// Goes back to the pool with its scope.
  using Loan = std::unique_ptr<T, Return>;

  static MemObjectPool& instance() {
    static platform::ProcessWide<MemObjectPool> pool;
    return pool.value;
  }
  static void create() { instance().reset(kInitialCount, kMaxIdle); }
  static void destroy() { instance().reset(0, 0); }

  Loan get() {
    const AutoLock guard(lock_);
    if (idle_.empty()) return Loan(new T());
    Loan object(idle_.back().release());
    idle_.pop_back();
    return object;
  }

 private:
  static constexpr size_t kInitialCount = 100;
  static constexpr size_t kMaxIdle = 300;

  void put(std::unique_ptr<T> object) {
    const AutoLock guard(lock_);
    if (idle_.size() >= max_idle_) return;
    object->clear();
    idle_.push_back(std::move(object));
  }

  void reset(size_t count, size_t maxIdle) {
    const AutoLock guard(lock_);
    max_idle_ = maxIdle;
    idle_.clear();
    idle_.reserve(maxIdle);
    while (idle_.size() < count) idle_.push_back(std::make_unique<T>());
  }

  CriticalSection lock_;
  std::vector<std::unique_ptr<T>> idle_;
  size_t max_idle_ = 0;
};

}  // namespace kelt_pcdn
