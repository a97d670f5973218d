#pragma once

#include <cstdint>

#include "base/task_scope.h"
#include "stats/reporting_services.h"
#include "stats/stats_link_mgr.h"
#include "stats/total_stats_mgr.h"

namespace kelt_pcdn::main_access {

/// Turns what one statistics manager has gathered into reports, once a period or on demand, and hands them to a link
/// of its own. "pcdn_main".
class StatsReporter {
 public:
  /// `current` is the manager of the engine's own billing id, in which every reporter notes that the engine runs.
  StatsReporter(TotalStatsMgr& stats, TotalStatsMgr& current, const ServerConfig& config, const SdkInfo& info,
                ReportingServices services);

  /// Sends the counters, then each closed flow record, and begins a new period; or skips an idle period.
  void checkReport();
  /// Any thread.
  bool isSending() const { return link_.isSending(); }
  void onNetworkSwitch() { link_.onNetworkSwitch(); }

 private:
  using Report = vex_vp2p::BrixKeyStatReq;

  void scheduleTick(uint32_t tick);
  void onTimer(uint32_t tick);

  void fillReportHeader(Report& report) const;
  Report makeCounterReport(const StatsPeriod& period) const;
  Report MakeFlowReport(const FlowKeyStat& flow) const;
  void sendCountersToServer(Report report);
  void sendFlowKeyStatToServer(const FlowKeyStat& flow);
  void sendKeyStatToServer(Report report);

  TotalStatsMgr& stats_;
  TotalStatsMgr& current_;
  const ServerConfig& config_;
  const SdkInfo& info_;
  const ReportingServices services_;
  StatsLinkMgr link_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
