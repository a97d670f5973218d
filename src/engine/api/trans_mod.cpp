/*
 * Keeps the single API object and the core behind it alive, and turns calls into posts to the
 * core's request handler. requests_ is set once the core is active and cleared before it stops, so
 * it also tells whether a call may be posted. Starting a task enters it in the task map and then
 * posts it; stopping one posts the stop and then erases the entry. Stats and settings reach the
 * core through TransMgr::instance() instead, and so need no engine lock.
 */
#include "engine/api/trans_mod.h"

#include <cerrno>
#include <exception>

#include "base/kv_parser.h"
#include "base/log.h"
#include "base/time_stamp.h"
#include "base/url.h"
#include "engine/api/engine_gate.h"
#include "engine/call_req_handler.h"
#include "engine/misc.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint64_t kUrgentBytes = uint64_t{128} * 1024;
constexpr uint32_t kBytesPerKb = 1024;

std::atomic<TransMod*> g_instance{nullptr};  // changes only under the engine lock

// The range includes both ends: 0-131071 is 131072 bytes, exactly the limit, and urgent, while
// 0-131072 is not. An end of 0 gives no length, and such a task is not urgent.
bool isUrgentTask(const TaskDescription& task) {
  const uint64_t length = task.rangeEnd == 0 ? 0 : task.rangeEnd - task.rangeStart + 1;
  return length > 0 && length <= kUrgentBytes;
}

std::string describe(const TaskDescription& task) {
  return formatText("range:[%llu-%llu] isUrgent %u timeout %u downSpeed %uKB/s fileSize %lld url %s", task.rangeStart,
                    task.rangeEnd, task.isUrgent, task.timeout, Misc::safeDiv(task.downSpeed, kBytesPerKb),
                    task.fileSize, maskUrl(task.url));
}

// Goes through the core, not requests_, which may be read only under the engine lock.
void postTaskStat(uint32_t taskId, StatOp op, TaskStat key, uint64_t value) {
  if (TransMgr* core = TransMgr::instance()) {
    core->getCallReqHandler().addStat(taskId, op, key, value);
  }
}

}  // namespace

TransMod* TransMod::instance() { return g_instance; }

bool TransMod::createAndInit(const SdkInitParam& param) {
  {
    const EngineGuard guard(engineLock());
    // A call that finds the object already there leaves `param` unused.
    if (instance() != nullptr) return true;
    g_instance = new TransMod;
    if (instance()->initSdk(param)) return true;
  }
  // The block above has released the lock by now, which matters because this call joins the
  // engine's threads.
  unitAndDestroy();
  return false;
}

void TransMod::unitAndDestroy() {
  if (instance() == nullptr) return;
  instance()->unitSdk();
  const EngineGuard guard(engineLock());
  // The core goes first, since it was created with a reference to the object deleted next.
  TransMgr::destroy();
  delete g_instance.exchange(nullptr);
}

bool TransMod::initSdk(const SdkInitParam& param) {
  // An exception from either step becomes a plain false. Whatever was built by then is torn down
  // by createAndInit.
  try {
    TransMgr::create(param, *this);
    TransMgr::instance()->Start();
  } catch (const std::exception&) {
    return false;
  }
  if (!TransMgr::instance()->WaitActiveSync()) return false;

  // Set only after the core has become active, because a non-null pointer is what lets startTask
  // and forward post.
  requests_ = &TransMgr::instance()->getCallReqHandler();
  LOG_INFO(
      "[main] initSdk call, refCnt %u appId %u curNetState %u logDir %s uuid %s mac %llu "
      "setUsableDiskSize %llu isEnableP2p %d",
      EngineGate::initCount(), param.appId, param.curNetState, param.logDir, param.uuid, param.mac,
      param.usableDiskSize, param.isEnableP2p);
  return true;
}

void TransMod::unitSdk() {
  {
    const EngineGuard guard(engineLock());
    LOG_INFO("[main] unitSdk call, refCnt %u", EngineGate::initCount());
    // Cleared before Stop, so a call that gets the lock from here on finds null and posts nothing
    // to a stopping core.
    requests_ = nullptr;
  }
  // Without the lock: "pcdn_callback" may be waiting for it, and must get it to find the gate shut.
  if (TransMgr* core = TransMgr::instance()) core->Stop();
}

uint32_t TransMod::startTask(const std::shared_ptr<TaskDescription>& task, IPcdnSdkCallBack* callback,
                             uint32_t presetTaskId) {
  const EngineGuard guard(engineLock());
  // The engine lock is held from this check until the task is in the map, so two starts cannot
  // both take the last free place. A refusal here is counted, while one for an inactive core is
  // only logged.
  if (!task->Check() || !hasRoomForTask()) {
    addGlobalStat(GlobalStat::kStartsRefused, 1);
    return kInvalidTaskId;
  }
  if (requests_ == nullptr) {
    LOG_ERROR("[call] startTask failed, taskId %u resId %s fileName %s %s", task->taskId, task->resId,
              maskUrl(task->fileName), describe(*task));
    return kInvalidTaskId;
  }

  const uint32_t taskId = presetTaskId != 0 ? presetTaskId : genTaskId();
  // The description is shared with the worker thread, not copied, so its fields are filled in
  // before the post.
  task->setTaskId(taskId);
  task->setBillId(TransMgr::instance()->getBillId());
  task->parseUrl();
  task->makeResId();
  LOG_INFO("[call] startTask taskid:%u resid:%s fileName:%s %s", taskId, task->resId, maskUrl(task->fileName),
           describe(*task));
  {
    // Entered before the post, so that getTaskCallback knows the receiver by the time the first
    // event arrives. A preset id that is already in the map has its entry replaced.
    AutoLock tasksGuard(tasks_lock_);
    tasks_[taskId] = {.callback = callback, .isHttpUrgentDown = isUrgentTask(*task)};
  }
  requests_->startTask(task, nowMs(), "");
  return taskId;
}

// With a limit of 500, 499 entries leave room for one more task and 500 leave none.
bool TransMod::hasRoomForTask() const {
  AutoLock guard(tasks_lock_);
  if (tasks_.size() < max_run_task_num_) return true;
  LOG_WARN("[TransMod] The number of concurrent tasks reached the upper limit, maxRunTaskNum %u", max_run_task_num_);
  return false;
}

uint32_t TransMod::genTaskId() {
  // A counter that has come round to the invalid id starts again from 1, so a task never gets that
  // id here.
  if (next_task_id_ == kInvalidTaskId) next_task_id_ = 1;
  return next_task_id_++;
}

// Runs `post` under the engine lock, so unitSdk cannot clear requests_ between the test and the
// call. `post` should only queue work, since other API calls wait meanwhile.
template <typename Post>
int TransMod::forward(Post post) {
  const EngineGuard guard(engineLock());
  if (requests_ == nullptr) return -1;
  post(*requests_);
  return 0;
}

void TransMod::stopTask(uint32_t taskId, const char* extOption) {
  const std::string extText = extOption != nullptr ? extOption : "";
  KvParser options;
  // A text that does not parse ends the call before anything is posted or erased.
  if (extOption != nullptr && !options.parse(extText, "&", "=")) {
    LOG_ERROR("[call] stopTask, extOption format error, %s", extText);
    return;
  }
  std::string reason;
  options.getString("stopReason", reason, "");
  // Without a stopReason field the whole text is the reason: "stopReason=user&a=1" gives "user",
  // "a=1" stays "a=1", and null gives an empty reason.
  if (reason.empty()) reason = extText;

  LOG_INFO("[call] stopTask taskId %u extOption %s stopReason %s", taskId, extText, reason);
  forward([&](CallReqHandler& requests) { requests.stopTask(taskId, reason); });
  // Erased even when the stop could not be posted; the task then no longer counts towards the
  // limit.
  eraseTask(taskId);
}

void TransMod::setPause(bool paused) {
  const EngineGuard guard(engineLock());
  // exchange answers the old value, so only a change from paused to running triggers the download;
  // a repeated resume does nothing. forward takes the engine lock again inside this guard, so that
  // lock must be re-entrant.
  if (paused_.exchange(paused) && !paused) triggerDownload();
}

void TransMod::triggerDownload() {
  forward([](CallReqHandler& requests) {
    LOG_INFO("[call] triggerDownload after call resume");
    requests.triggerDownload();
  });
}

void TransMod::onNetworkStateChannge(PcdnNetworkState state) {
  LOG_INFO("[call] onNetworkStateChannge curNetState %d", state);
  forward([&](CallReqHandler& requests) { requests.onNetworkStateChange(state); });
}

int TransMod::setEnableP2P(bool enable) {
  LOG_INFO("[call] set enable p2p val %d", enable);
  return forward([&](CallReqHandler& requests) { requests.setEnableP2P(enable); });
}

int TransMod::SetTaskOption(uint32_t taskId, int key, int value) {
  LOG_DEBUG("[call] setTaskOption key %d val %d", key, value);
  return forward([&](CallReqHandler& requests) { requests.setTaskOption(taskId, key, value); });
}

int TransMod::startNotifyProgress(uint32_t taskId, uint32_t intervalMs) {
  LOG_INFO("[call] start startNotifyProgress taskId %u interval %lu", taskId, intervalMs);
  forward([&](CallReqHandler& requests) { requests.startNotifyProgress(taskId, intervalMs); });
  return 0;
}

int TransMod::setSdkOption(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) {
    LOG_ERROR("[call] setSdkOption, key or value is NULL");
    errno = EINVAL;
    return -1;
  }
  // The handler takes both texts as std::string, so the caller's buffers need to last only for
  // this call.
  forward([&](CallReqHandler& requests) { requests.setSdkOption(key, value); });
  return 0;
}

void TransMod::setMaxRunTaskNum(uint32_t limit) {
  const EngineGuard guard(engineLock());
  // A limit below the current number of tasks stops none of them; it only refuses new ones until
  // enough have gone.
  if (limit != 0) max_run_task_num_ = limit;
}

void TransMod::addGlobalStat(GlobalStat key, uint64_t value) {
  if (TransMgr* core = TransMgr::instance()) core->getStatsRegistry().current().addStat(key, value);
}

void TransMod::setGlobalStat(GlobalStat key, uint64_t value) {
  if (TransMgr* core = TransMgr::instance()) core->getStatsRegistry().current().setStat(key, value);
}

void TransMod::addTaskStat(uint32_t taskId, TaskStat key, uint64_t value) {
  postTaskStat(taskId, StatOp::kAdd, key, value);
}

void TransMod::setTaskStat(uint32_t taskId, TaskStat key, uint64_t value) {
  postTaskStat(taskId, StatOp::kSet, key, value);
}

// The fallback serves both a missing core and a key outside the switch, so a new key needs its own
// case to reach the configuration.
bool TransMod::getBoolConfig(ConfigKey key, bool fallback) {
  const TransMgr* core = TransMgr::instance();
  if (core == nullptr) return fallback;
  switch (key) {
    case ConfigKey::kResumeIsUrgent:
    case ConfigKey::kVerifyPieceSha1:
    case ConfigKey::kVerifyPieceSum: return core->getServerConfig().isOn(key);
    case ConfigKey::kDeviceCondition: return core->getConfigMgr().CheckDeviceCondition();
    default: return fallback;
  }
}

uint32_t TransMod::getIntConfig(ConfigKey key, uint32_t fallback) {
  const TransMgr* core = TransMgr::instance();
  if (core == nullptr || key != ConfigKey::kVerifyMinFileSize) return fallback;
  return core->getServerConfig().GetConfig(key);
}

uint32_t TransMod::getVersion() { return kSdkVersion; }

// A null answer also means "no such task" to hasTask, so a task has to be started with a callback
// to be seen there.
IPcdnSdkCallBack* TransMod::getTaskCallback(uint32_t taskId) const {
  AutoLock guard(tasks_lock_);
  const auto task = tasks_.find(taskId);
  return task == tasks_.end() ? nullptr : task->second.callback;
}

void TransMod::eraseTask(uint32_t taskId) {
  AutoLock guard(tasks_lock_);
  tasks_.erase(taskId);
}

void TransMod::getTaskInfo(uint32_t taskId, std::span<char> buffer) const {
  AutoLock guard(tasks_lock_);
  const auto task = tasks_.find(taskId);
  if (task == tasks_.end()) return;
  const auto word = [](bool flag) { return flag ? "true" : "false"; };
  const std::string info =
      formatText("httpFullDown=%s&lastUpdate=%s", word(task->second.isHttpUrgentDown), word(task->second.lastUpdate));
  // The text "httpFullDown=true&lastUpdate=false" has 34 characters and needs a buffer of 35. A
  // buffer of 20 gets the first 19 and the terminator, and an empty one gets nothing; both log the
  // error.
  if (info.size() >= buffer.size()) LOG_ERROR("[TransMod] snprintf operation failed");
  if (!buffer.empty()) buffer[info.copy(buffer.data(), buffer.size() - 1)] = '\0';
  LOG_DEBUG("[call] getTaskInfo taskId %u taskInfo %s", taskId, info);
}

void TransMod::updateTaskDownStrategy(uint32_t taskId, bool urgent) {
  AutoLock guard(tasks_lock_);
  const auto task = tasks_.find(taskId);
  if (task == tasks_.end()) return;
  LOG_DEBUG("[task] taskId %u isHttpUrgentDown from %u to %u", taskId, task->second.isHttpUrgentDown, urgent);
  task->second.isHttpUrgentDown = urgent;
  // Set even when `urgent` equals the old value.
  task->second.lastUpdate = true;
}

}  // namespace kelt_pcdn::main_access
