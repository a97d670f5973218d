#pragma once

#include <cstdint>
#include <string_view>

#include "base/critical_section.h"

namespace kelt_pcdn::main_access {

/// The bytes that all completed tasks of this process took from the CDN and from peers. Any thread.
class TaskGlobalStat {
 public:
  struct Totals {
    uint64_t cdn = 0;
    uint64_t p2p = 0;
  };

  static TaskGlobalStat& instance();

  /// Adds the "cdnLen" and "p2pLen" of a task's statistics text.
  void onRecvDataStat(std::string_view stat);
  Totals totals() const;

 private:
  mutable CriticalSection lock_;
  Totals totals_;
};

}  // namespace kelt_pcdn::main_access
