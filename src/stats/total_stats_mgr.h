#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/critical_section.h"
#include "stats/base_stat_mgr.h"
#include "stats/flow_key_stat.h"
#include "stats/stat_blocks.h"
#include "stats/stat_keys.h"

namespace kelt_pcdn::main_access {

class SdkInfo;
class ServerConfig;
class StatsReporter;
struct ReportingServices;

/// Everything that one report carries.
struct StatsPeriod {
  std::string tag;
  GlobalStatBlock global;
  TaskStatBlock tasks;
  std::vector<FlowKeyStat> flows;  // oldest first
};

/// The usage statistics of one billing id: counters, flow records, and the reporter that sends them.
///
/// Any thread may count. The lock is a leaf: no other component is called while it is held.
/// Reporting is started, triggered and stopped on "pcdn_main".
class TotalStatsMgr final : public BaseStatMgr {
 public:
  TotalStatsMgr(uint64_t billId, const ServerConfig& config, const SdkInfo& info);
  ~TotalStatsMgr() override;

  uint64_t getBillId() const { return bill_id_; }

  /// Counters of the engine as a whole.
  void addStat(GlobalStat key, uint64_t value) override;
  void setStat(GlobalStat key, uint64_t value) override;
  void stopTaskReasonStatInc(std::string_view reason) override;
  void onPeerPingStat(uint64_t peerId, uint64_t sent, uint64_t received);
  void onP2pPeerPingStat(uint64_t peerId, uint64_t sent, uint64_t received);

  /// Counters of tasks. They count only while a task of `resId` lives, which is from its
  /// onTaskAdd() to its onTaskRemove().
  void addTaskStat(const std::string& resId, TaskStat key, uint64_t value) override;
  void setTaskStat(const std::string& resId, TaskStat key, uint64_t value) override;
  void onTaskAdd(const std::string& resId);
  void onTaskRemove(const std::string& resId);

  /// What was counted since the last report.
  uint64_t counter(GlobalStat key) const;
  uint64_t counter(TaskStat key) const;
  uint64_t errorCount(uint32_t code) const;

  /// Flow records. addFlowStat() answers false when the task has an open record already, the
  /// others when it has none.
  bool addFlowStat(uint32_t taskId, uint64_t billId, std::string_view resId);
  bool hasFlowStat(uint32_t taskId) const;
  bool setFlow(uint32_t taskId, FlowField field, std::string_view text);
  bool setFlow(uint32_t taskId, FlowField field, uint64_t number);
  bool addFlow(uint32_t taskId, FlowField field, uint64_t amount);
  std::optional<std::string> flowText(uint32_t taskId, FlowField field) const;
  /// Closes the record; true when it was sampled for the next report.
  bool pushFlowStat(uint32_t taskId);
  bool eraseFlowStat(uint32_t taskId);

  /// An empty tag changes nothing.
  void setReportTag(std::string_view tag);

  /// Hands out what was gathered and begins a new period. A period without traffic is extended
  /// instead, unless the configuration asks for idle reports.
  std::optional<StatsPeriod> takePeriod();

  /// `current` is the manager of the engine's own billing id, which may be this one.
  void startReporting(const ReportingServices& services, TotalStatsMgr& current);
  /// Ends the timer and the link; what is unsent is dropped.
  void stopReporting();
  /// Reports without waiting for the period's end. Does nothing unless reporting is started.
  void checkReportNow();
  /// Whether a report still waits to leave. Any thread, but not during start or stop.
  bool isStatsSending() const;
  /// A server name that gave nothing usable may be looked up again after the short pause.
  void onNetworkSwitch();

 private:
  template <typename Change>
  bool changeFlow(uint32_t taskId, Change change);
  bool samplesNextFlow() const;

  const uint64_t bill_id_;
  const ServerConfig& config_;
  const SdkInfo& info_;

  mutable CriticalSection lock_;
  std::string report_tag_ = "VOD_BRIX";
  GlobalStatBlock global_;
  TaskStatBlock tasks_;
  std::unordered_map<std::string, uint32_t> live_tasks_;  // by resource id
  std::unordered_map<uint32_t, FlowKeyStat> open_flows_;  // by task id
  std::vector<FlowKeyStat> closed_flows_;

  std::unique_ptr<StatsReporter> reporter_;
};

}  // namespace kelt_pcdn::main_access
