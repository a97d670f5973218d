#pragma once

#include <utility>

#include "platform/thread.h"

namespace platform {

/// Holds a static object that has a destructor. Unloading the library destroys it as usual. But a host may also exit
/// without uninitialising, and then our threads are still using it: in that case it is left alone.
template <typename T>
class ProcessWide {
 public:
  template <typename... Args>
  explicit ProcessWide(Args&&... args) : value(std::forward<Args>(args)...) {}
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;
  ~ProcessWide() {
    if (!Thread::anyUnjoined()) value.~T();
  }

  union {
    T value;
  };
};

}  // namespace platform
