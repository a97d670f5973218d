#include "engine/api/pcdn_res_sdk.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/url.h"
#include "base/utils.h"
#include "engine/api/or_on_exception.h"
#include "engine/api/trans_mod.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"
#include "task/data_verify.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kNetSwitchError = 0x80009;

std::shared_ptr<TaskDescription> generateTask(const char* url, uint64_t rangeStart, uint64_t rangeEnd) {
  auto task = std::make_shared<TaskDescription>();
  task->appId = TransMgr::instance()->getSdkInfo().getAppId();
  task->url = url;
  task->rangeStart = rangeStart;
  task->rangeEnd = rangeEnd;
  task->options[kBizIdOption] = kResTaskBiz;
  return task;
}

}  // namespace

bool PcdnResSdk::InitDownEngine(const HostInitParam* param) {
  if (param == nullptr) return false;
  const std::string_view field(param->workDir, sizeof param->workDir);
  const size_t dirLength = field.find('\0');
  if (dirLength == std::string_view::npos) return false;

  return orOnException(false, [&] {
    SdkInitParam init =
        convertInitParam(param->appId, param->netState, param->enableP2p != 0, field.substr(0, dirLength));
    init.usableDiskSize = param->usableDiskSize;
    return gate_.open(init);
  });
}

bool PcdnResSdk::SetCallbacks(const HostCallbacks* callbacks) {
  if (callbacks == nullptr) return false;
  const EngineGuard guard(engineLock());
  host_ = *callbacks;
  return true;
}

bool PcdnResSdk::UnitDownEngine() {
  return orOnException(false, [&] { return gate_.close([this] { windDown(); }); });
}

void PcdnResSdk::windDown() {
  std::unique_lock guard(engineLock());
  stopEveryTask("stopReason=unit");
  verify_mgr_.Clear();
  last_error_ = 0;
  const DeliveredBytes bytes = std::exchange(delivered_, {});
  const auto onReport = host_.onReport;
  guard.unlock();

  if (onReport == nullptr) return;
  const std::string report =
      formatText("p2pSharedRatio=%d,pcdnSharedRatio=%d", Utils::perTenThousand(bytes.fromClients, bytes.total),
                 Utils::perTenThousand(bytes.fromEdgeNodes, bytes.total));
  LOG_INFO("[PcdnResSdk] unitDownEngine, %s", report);
  onReport(report.c_str(), host_context_);
}

bool PcdnResSdk::prepareForDeletion() { return gate_.isOpen() ? UnitDownEngine() : !EngineGate::isInsideCallback(); }

uint64_t PcdnResSdk::StartTask(const char* url, uint64_t rangeStart, uint64_t rangeEnd, void* userData) {
  if (url == nullptr) return orvane_pcdn::kInvalidTaskId;
  return orOnException(orvane_pcdn::kInvalidTaskId, [&] { return startTask(url, rangeStart, rangeEnd, userData); });
}

uint64_t PcdnResSdk::startTask(const char* url, uint64_t rangeStart, uint64_t rangeEnd, void* userData) {
  const EngineGate::Pass api(gate_);
  if (!api) return orvane_pcdn::kInvalidTaskId;
  TransMod::addGlobalStat(GlobalStat::kStartCalls, 1);
  if (std::string_view(url).starts_with("https")) {
    TransMod::addGlobalStat(GlobalStat::kHttpsTasks, 1);
  }

  const uint64_t outerId = last_outer_id_ + 1;
  const uint32_t innerId = api->startTask(generateTask(url, rangeStart, rangeEnd), &adapter_);
  if (innerId == kInvalidTaskId) {
    LOG_ERROR("Task %lld generate task failed!", outerId);
    TransMod::addGlobalStat(GlobalStat::kHostErrors, 1);
    return orvane_pcdn::kInvalidTaskId;
  }

  // The task's first callback waits for our lock, so its record is in time.
  last_outer_id_ = outerId;
  inner_ids_[outerId] = innerId;
  tasks_[innerId] = {outerId, url, userData, nullptr};
  LOG_INFO("[PcdnResSdk] start task, assign inner_id %u to outer_id %lld", innerId, outerId);
  LOG_INFO("[PcdnResSdk] start task, url:%s, start:%llu, end:%llu, taskid:%llu", maskUrl(url), rangeStart, rangeEnd,
           outerId);
  return outerId;
}

bool PcdnResSdk::StopTask(uint64_t taskId) {
  return orOnException(false, [&] { return innerStopTask(taskId, "stopReason=userforce"); });
}

bool PcdnResSdk::innerStopTask(uint64_t outerId, const char* reason) {
  const EngineGate::Pass api(gate_);
  LOG_INFO("[PcdnResSdk] stop task, taskid:%lld", outerId);
  if (!api) return false;
  const auto entry = inner_ids_.find(outerId);
  if (entry == inner_ids_.end()) return true;

  const uint32_t innerId = entry->second;
  removeTask(innerId);
  api->stopTask(innerId, reason);
  TransMod::addGlobalStat(GlobalStat::kStopCalls, 1);
  return true;
}

bool PcdnResSdk::StopAllTasks() {
  return orOnException(false, [&] {
    const EngineGate::Pass api(gate_);
    if (api) stopEveryTask("stopReason=stopall");
    return static_cast<bool>(api);
  });
}

void PcdnResSdk::stopEveryTask(const char* reason) {
  TransMod* api = TransMod::instance();  // null when another engine object has stopped the core
  while (!tasks_.empty()) {
    const uint32_t innerId = tasks_.begin()->first;
    removeTask(innerId);
    if (api != nullptr) api->stopTask(innerId, reason);
  }
}

void PcdnResSdk::restartTask() {
  const EngineGate::Pass api(gate_);
  if (!api) return;
  // The host may start and stop tasks from its onError.
  std::vector<uint32_t> innerIds;
  innerIds.reserve(tasks_.size());
  for (const auto& task : tasks_) innerIds.push_back(task.first);
  for (const uint32_t innerId : innerIds) {
    api->stopTask(innerId, "stopReason=net_switch");
    LOG_INFO("OnNetSwitch, restart taskid:%u", innerId);
    adapter_.onError(innerId, kNetSwitchError, "");
  }
}

bool PcdnResSdk::Pause() {
  const EngineGate::Pass api(gate_);
  LOG_INFO("[PcdnResSdk] paused task, set is_paused_ val true");
  if (api) api->setPause(true);
  return static_cast<bool>(api);
}

bool PcdnResSdk::Resume() {
  return orOnException(false, [&] {
    const EngineGate::Pass api(gate_);
    LOG_DEBUG("[PcdnResSdk] resume task, set is_paused_ val false");
    if (api) api->setPause(false);
    return static_cast<bool>(api);
  });
}

float PcdnResSdk::GetShareRatio() {
  const EngineGuard guard(engineLock());
  if (delivered_.total == 0) return 0;
  const uint64_t shared = delivered_.fromClients + delivered_.fromEdgeNodes;
  return static_cast<float>(static_cast<double>(shared) / static_cast<double>(delivered_.total));
}

void PcdnResSdk::SetEnableP2P(bool enable) {
  orOnException(-1, [&] {
    const EngineGate::Pass api(gate_);
    return api ? api->setEnableP2P(enable) : -1;
  });
}

PcdnResSdk::ResTaskInfo* PcdnResSdk::findTask(uint32_t innerId) {
  const auto entry = tasks_.find(innerId);
  return entry == tasks_.end() ? nullptr : &entry->second;
}

void PcdnResSdk::removeTask(uint32_t innerId) {
  const auto entry = tasks_.extract(innerId);
  if (entry.empty()) return;
  inner_ids_.erase(entry.mapped().outerId);
  if (entry.mapped().verification) entry.mapped().verification->cancelHttp();
}

}  // namespace kelt_pcdn::main_access
