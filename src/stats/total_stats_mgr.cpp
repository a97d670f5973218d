/*
 * Gathers the counters and flow records of one billing id until a reporter takes them. One lock
 * guards both, so events may come in while takePeriod() swaps a period out. Task counters accept
 * only resources registered with onTaskAdd(). A flow record is opened by addFlowStat(), changed by
 * task id and closed by pushFlowStat(), which keeps a random share for the next report. Without a
 * reporter the counters just add up.
 */
#include "stats/total_stats_mgr.h"

#include <utility>

#include "base/log.h"
#include "base/time_stamp.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "platform/random.h"
#include "stats/flow_queue_limit.h"
#include "stats/stats_reporter.h"

namespace kelt_pcdn::main_access {
namespace {

GlobalStat stopReasonStat(std::string_view reason) {
  constexpr std::pair<std::string_view, GlobalStat> kReasons[] = {
      {"slowSpeed", GlobalStat::kStopSlowSpeed},         {"downOverSpeed", GlobalStat::kStopDownOverSpeed},
      {"downSlowSpeed", GlobalStat::kStopDownSlowSpeed}, {"checkDataFail", GlobalStat::kStopCheckDataFail},
      {"pcdnSdkDownError", GlobalStat::kStopDownError},  {"destroyHandler", GlobalStat::kStopDestroyHandler},
      {"wifiSwitch4g", GlobalStat::kStopWifiSwitch4g},   {"userDrag", GlobalStat::kStopUserDrag},
      {"switchUrl", GlobalStat::kStopSwitchUrl},         {"emergency", GlobalStat::kStopEmergency},
      {"closeRequest", GlobalStat::kStopCloseRequest},   {"onStop", GlobalStat::kStopOnStop},
      {"onSuspend", GlobalStat::kStopOnSuspend},         {"downloadPause", GlobalStat::kStopDownloadPause},
  };
  // The match is exact, so another spelling or case, such as userdrag, counts as unknown.
  for (const auto& [name, key] : kReasons) {
    if (name == reason) return key;
  }
  return GlobalStat::kStopUnknown;
}

}  // namespace

TotalStatsMgr::TotalStatsMgr(uint64_t billId, const ServerConfig& config, const SdkInfo& info)
    : bill_id_(billId), config_(config), info_(info) {}

// Defined here because deleting reporter_ needs the complete StatsReporter, whose header itself
// includes the header of this class.
TotalStatsMgr::~TotalStatsMgr() = default;

void TotalStatsMgr::addStat(GlobalStat key, uint64_t value) {
  const AutoLock guard(lock_);
  global_.add(key, value);
}

void TotalStatsMgr::setStat(GlobalStat key, uint64_t value) {
  const AutoLock guard(lock_);
  global_.set(key, value);
}

void TotalStatsMgr::stopTaskReasonStatInc(std::string_view reason) {
  LOG_DEBUG("[stat] stopTaskReasonStatInc reason %s", reason);
  addStat(stopReasonStat(reason), 1);
}

void TotalStatsMgr::onPeerPingStat(uint64_t /*peerId*/, uint64_t sent, uint64_t received) {
  // Both counts go in under one lock, so that no period gets the sent packets without the received
  // ones.
  const AutoLock guard(lock_);
  global_.add(GlobalStat::kEdgePacketsSent, sent);
  global_.add(GlobalStat::kEdgePacketsReceived, received);
}

void TotalStatsMgr::onP2pPeerPingStat(uint64_t /*peerId*/, uint64_t sent, uint64_t received) {
  const AutoLock guard(lock_);
  global_.add(GlobalStat::kClientPacketsSent, sent);
  global_.add(GlobalStat::kClientPacketsReceived, received);
}

// All tasks share one block of counters; resId only decides whether the event counts. One that
// arrives after the last removal of its resource is dropped.
void TotalStatsMgr::addTaskStat(const std::string& resId, TaskStat key, uint64_t value) {
  const AutoLock guard(lock_);
  if (live_tasks_.contains(resId)) tasks_.add(key, value);
}

void TotalStatsMgr::setTaskStat(const std::string& resId, TaskStat key, uint64_t value) {
  const AutoLock guard(lock_);
  if (live_tasks_.contains(resId)) tasks_.set(key, value);
}

void TotalStatsMgr::onTaskAdd(const std::string& resId) {
  const AutoLock guard(lock_);
  // Tasks may share a resource: after two adds, the first remove leaves 1 and events still count,
  // and the second erases the entry.
  ++live_tasks_[resId];
}

void TotalStatsMgr::onTaskRemove(const std::string& resId) {
  const AutoLock guard(lock_);
  const auto found = live_tasks_.find(resId);
  if (found != live_tasks_.end() && --found->second == 0) live_tasks_.erase(found);
}

uint64_t TotalStatsMgr::counter(GlobalStat key) const {
  const AutoLock guard(lock_);
  return global_[key];
}

uint64_t TotalStatsMgr::counter(TaskStat key) const {
  const AutoLock guard(lock_);
  return tasks_[key];
}

uint64_t TotalStatsMgr::errorCount(uint32_t code) const {
  const AutoLock guard(lock_);
  const auto found = tasks_.tally().find(code);
  return found == tasks_.tally().end() ? 0 : found->second;
}

bool TotalStatsMgr::addFlowStat(uint32_t taskId, uint64_t billId, std::string_view resId) {
  const AutoLock guard(lock_);
  if (open_flows_.contains(taskId)) return false;
  FlowKeyStat& flow = open_flows_[taskId];
  flow.set(FlowField::kTskId, taskId);
  flow.set(FlowField::kBillId, billId);
  flow.set(FlowField::kResId, resId);
  flow.set(FlowField::kStartStamp, nowMs());
  return true;
}

bool TotalStatsMgr::hasFlowStat(uint32_t taskId) const {
  const AutoLock guard(lock_);
  return open_flows_.contains(taskId);
}

// Runs the change with lock_ held, so it must be brief and not call this manager. False means that
// the task has no open record.
template <typename Change>
bool TotalStatsMgr::changeFlow(uint32_t taskId, Change change) {
  const AutoLock guard(lock_);
  const auto found = open_flows_.find(taskId);
  if (found == open_flows_.end()) return false;
  change(found->second);
  return true;
}

bool TotalStatsMgr::setFlow(uint32_t taskId, FlowField field, std::string_view text) {
  return changeFlow(taskId, [&](FlowKeyStat& flow) { flow.set(field, text); });
}

bool TotalStatsMgr::setFlow(uint32_t taskId, FlowField field, uint64_t number) {
  return changeFlow(taskId, [&](FlowKeyStat& flow) { flow.set(field, number); });
}

bool TotalStatsMgr::addFlow(uint32_t taskId, FlowField field, uint64_t amount) {
  return changeFlow(taskId, [&](FlowKeyStat& flow) { flow.add(field, amount); });
}

std::optional<std::string> TotalStatsMgr::flowText(uint32_t taskId, FlowField field) const {
  const AutoLock guard(lock_);
  const auto found = open_flows_.find(taskId);
  if (found == open_flows_.end()) return std::nullopt;
  return found->second.text(field);
}

bool TotalStatsMgr::pushFlowStat(uint32_t taskId) {
  const uint32_t natIp = info_.getLocalAddr().natIp;
  const AutoLock guard(lock_);
  // The record leaves the open ones in any case, and is destroyed on return if it is not sampled.
  // False therefore means either no record or one left out.
  auto closed = open_flows_.extract(taskId);
  if (closed.empty() || !samplesNextFlow()) return false;

  FlowKeyStat& flow = closed_flows_.emplace_back(std::move(closed.mapped()));
  flow.set(FlowField::kEndStamp, nowMs());
  flow.set(FlowField::kNatPi, natIp);
  flow.set(FlowField::kALevel, SdkInfo::getCpuNum());
  return true;
}

// The caller holds lock_. A share of 0 needs its own test, since a draw of 0 would pass; from 1000
// up every draw passes. A full queue turns the new record away and keeps the old ones.
bool TotalStatsMgr::samplesNextFlow() const {
  constexpr uint32_t kDraws = 1001;  // 0 to 1000, so a share of n samples n + 1 records in 1001.
  const uint32_t share = config_.GetConfig(ConfigKey::kFlowSamplePerMille);
  return closed_flows_.size() < flowQueueLimit(config_) && share != 0 && platform::randomBelow(kDraws) <= share;
}

bool TotalStatsMgr::eraseFlowStat(uint32_t taskId) {
  const AutoLock guard(lock_);
  return open_flows_.erase(taskId) != 0;
}

void TotalStatsMgr::setReportTag(std::string_view tag) {
  const AutoLock guard(lock_);
  // An empty tag leaves the last one in force, and takePeriod() does not clear it either.
  if (!tag.empty()) report_tag_ = tag;
}

std::optional<StatsPeriod> TotalStatsMgr::takePeriod() {
  const AutoLock guard(lock_);
  // Skipping leaves everything in place, closed flow records too, for a later period.
  if (config_.isOn(ConfigKey::kSkipIdleReports) && !tasks_.showsTraffic()) return std::nullopt;
  // Swapped under one lock, so that an event falls into exactly one period. Open flow records stay
  // behind until they are closed.
  return StatsPeriod{report_tag_, std::exchange(global_, {}), std::exchange(tasks_, {}),
                     std::exchange(closed_flows_, {})};
}

void TotalStatsMgr::startReporting(const ReportingServices& services, TotalStatsMgr& current) {
  reporter_ = std::make_unique<StatsReporter>(*this, current, config_, info_, services);
}

// Reports waiting in the reporter's link are lost with it, but counters not yet taken stay for a
// later start.
void TotalStatsMgr::stopReporting() { reporter_.reset(); }

void TotalStatsMgr::checkReportNow() {
  // Begins a new period without shifting the timer's rhythm. Without a reporter nothing is taken,
  // so no figures are lost.
  if (reporter_) reporter_->checkReport();
}

bool TotalStatsMgr::isStatsSending() const { return reporter_ && reporter_->isSending(); }

void TotalStatsMgr::onNetworkSwitch() {
  if (reporter_) reporter_->onNetworkSwitch();
}

}  // namespace kelt_pcdn::main_access
