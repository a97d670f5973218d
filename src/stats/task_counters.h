#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "stats/total_stats_mgr.h"

namespace kelt_pcdn::main_access {

/// Counts the events of one task: for its own billing id and, when that is not the engine's, for
/// the engine's too. A small value to keep, made by StatsRegistry::forTask() and valid as long as
/// the registry. Any thread.
class TaskCounters {
 public:
  TaskCounters(TotalStatsMgr& billed, TotalStatsMgr& current, std::string resId)
      : billed_(&billed), current_(&current), res_id_(std::move(resId)) {}

  void add(TaskStat key, uint64_t value = 1) const {
    inBoth([&](TotalStatsMgr& stats) { stats.addTaskStat(res_id_, key, value); });
  }
  void set(TaskStat key, uint64_t value) const {
    inBoth([&](TotalStatsMgr& stats) { stats.setTaskStat(res_id_, key, value); });
  }
  void add(GlobalStat key, uint64_t value = 1) const {
    inBoth([&](TotalStatsMgr& stats) { stats.addStat(key, value); });
  }
  void set(GlobalStat key, uint64_t value) const {
    inBoth([&](TotalStatsMgr& stats) { stats.setStat(key, value); });
  }
  void countError(uint32_t code) const { add(TaskStat::kErrorCode, code); }

  /// The manager of the engine's billing id, which alone holds flow records and live tasks.
  TotalStatsMgr& current() const { return *current_; }

 private:
  template <typename Count>
  void inBoth(Count count) const {
    if (billed_ != current_) count(*billed_);
    count(*current_);
  }

  TotalStatsMgr* billed_;
  TotalStatsMgr* current_;
  std::string res_id_;
};

}  // namespace kelt_pcdn::main_access
