#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "stats/reporting_services.h"
#include "stats/task_counters.h"
#include "stats/total_stats_mgr.h"

namespace kelt_pcdn::main_access {

/// The statistics managers by billing id. A manager lasts as long as the registry.
///
///   stats.current().addStat(GlobalStat::kPeerLeaves, 1);           // an event without a task
///   stats.forTask(billId, resId).add(TaskStat::kHttpBytes, size);  // an event of a task
///
/// Until startReporting() it only counts: it needs no thread and sends nothing. Any thread may use
/// current() and a TaskCounters; the rest belongs to "pcdn_main".
class StatsRegistry {
 public:
  /// The application id of `info` becomes the current billing id, for good.
  StatsRegistry(const ServerConfig& config, const SdkInfo& info);

  uint64_t getBillId() const { return current_.getBillId(); }
  TotalStatsMgr& current() { return current_; }
  /// Makes the manager on first use.
  TotalStatsMgr& getStatsMgrByBillId(uint64_t billId);
  TaskCounters forTask(uint64_t billId, std::string resId);

  /// From now on every manager, also one made later, reports to the statistics server.
  void startReporting(const ReportingServices& services);
  void stopReporting();
  /// For every link, a server name that gave nothing usable may be looked up again after the short pause.
  void onNetworkSwitch();

 private:
  const ServerConfig& config_;
  const SdkInfo& info_;
  std::optional<ReportingServices> services_;
  TotalStatsMgr current_;
  std::map<uint64_t, TotalStatsMgr> others_;
};

}  // namespace kelt_pcdn::main_access
