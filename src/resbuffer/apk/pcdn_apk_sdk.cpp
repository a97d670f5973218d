#include "resbuffer/apk/pcdn_apk_sdk.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "engine/api/or_on_exception.h"
#include "engine/api/trans_mod.h"
#include "task/orvane_task_base.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kVerifyCheckMs = 500;
constexpr uint32_t kBitmapCheckMs = 5000;
constexpr uint32_t kRecheckPauseMs = 1;
constexpr uint32_t kProgressIntervalMs = 1000;

void count(GlobalStat event) { TransMod::addGlobalStat(event, 1); }

void setIfGiven(uint64_t* out, uint64_t value) {
  if (out != nullptr) *out = value;
}

}  // namespace

// The engine's life

PcdnApkSdk::PcdnApkSdk() : work_(std::make_shared<common::WorkThread>("brennik_apk")) { startWorkThread(); }

PcdnApkSdk::~PcdnApkSdk() {
  if (gate_.isOpen()) Uninit();  // The core holds a pointer to the adapter.
  stopWorkThread();
}

bool PcdnApkSdk::Init(const orvane::InitParam* param, orvane::IDownEngineCallBack* callback) {
  if (param == nullptr || callback == nullptr || EngineGate::isInsideCallback()) return false;
  return orOnException(false, [&] {
    const std::string_view field(param->workDir, sizeof param->workDir);
    const std::string_view dir = field.substr(0, field.find('\0'));
    {
      const EngineGuard guard(engineLock());
      host_ = callback;
    }
    // The thread first: when it cannot start, there is nothing to undo. The core may be another engine's too.
    if (!startWorkThread()) return false;
    if (!gate_.open(convertInitParam(param->appId, param->netState, param->enableP2p != 0, dir))) {
      stopWorkThread();
      return false;
    }
    // An Uninit on another thread may have stopped it meanwhile, and the core with it.
    if (startWorkThread()) return true;
    Uninit();
    return false;
  });
}

bool PcdnApkSdk::Uninit() {
  const auto windDown = [this] {
    stopWorkThread();
    const EngineGuard guard(engineLock());
    stopEveryTask();
    verify_mgr_.Clear();
    adapter_.reset();
  };
  return orOnException(false, [&] { return gate_.close(windDown); });
}

bool PcdnApkSdk::startWorkThread() {
  const std::lock_guard guard(thread_lock_);
  if (thread_runs_) return true;
  if (!work_.thread()->start()) return false;
  repeat(kVerifyCheckMs, &PcdnApkSdk::checkVerifyReady);
  repeat(kBitmapCheckMs, &PcdnApkSdk::checkBitmap);
  thread_runs_ = true;
  return true;
}

void PcdnApkSdk::stopWorkThread() {
  const std::lock_guard guard(thread_lock_);
  if (std::exchange(thread_runs_, false)) work_.thread()->stop();
}

// The host's calls

uint64_t PcdnApkSdk::StartTask(const char* url, const char* savePath, bool resume) {
  if (url == nullptr || *url == '\0' || savePath == nullptr || *savePath == '\0') return orvane::kInvalidTaskId;
  return orOnException(orvane::kInvalidTaskId, [&] {
    const EngineGate::Pass api(gate_);
    return api ? acceptTask(url, savePath, resume) : orvane::kInvalidTaskId;
  });
}

// The record exists from here on, so that the host's very next call finds it.
uint64_t PcdnApkSdk::acceptTask(const std::string& url, const std::string& savePath, bool resume) {
  const auto isOfUrl = [&](const auto& entry) { return entry.second.url == url; };
  uint32_t outerId = 0;
  if (const auto known = std::find_if(active_.begin(), active_.end(), isOfUrl); known != active_.end()) {
    outerId = known->second.outerId;
    LOG_INFO("[PcdnApkSdk] start task, taskid:%u", outerId);
  } else if (isPathInUse(savePath, url)) {
    LOG_ERROR("[PcdnApkSdk] start task refused, savepath:%s is in use", savePath);
    return orvane::kInvalidTaskId;
  } else {
    std::erase_if(paused_, isOfUrl);  // The new task takes its place.
    outerId = ++last_outer_id_;
    active_[outerId] = {.outerId = outerId, .url = url, .savePath = savePath, .mayResume = resume};
    count(GlobalStat::kStartCalls);
    LOG_INFO("[PcdnApkSdk] start task, url:%s, savepath:%s, taskid:%u", maskUrl(url), savePath, outerId);
  }
  work_.post([this, outerId] { startTask(outerId); });
  return outerId;
}

// Asked of the disk each time: a directory that a task has made since can change how a path reads.
bool PcdnApkSdk::isPathInUse(const std::string& savePath, const std::string& exceptByUrl) const {
  const auto uses = [&](const auto& entry) {
    return entry.second.url != exceptByUrl && NormalResInfo::shareAFile(entry.second.savePath, savePath);
  };
  return std::any_of(active_.begin(), active_.end(), uses) || std::any_of(paused_.begin(), paused_.end(), uses);
}

bool PcdnApkSdk::StopTask(uint64_t taskId) {
  return orOnException(false, [&] {
    const EngineGate::Pass api(gate_);
    LOG_INFO("[PcdnApkSdk] stop task, taskid:%lld", taskId);
    if (!api) return false;
    if (ApkTaskRecord* task = findTask(taskId)) stopInnerTask(*task, "stopReason=brennikStopTask");
    if (active_.erase(taskId) + paused_.erase(taskId) != 0) count(GlobalStat::kStopCalls);
    return true;
  });
}

bool PcdnApkSdk::StopAllTasks() {
  return orOnException(false, [&] {
    const EngineGate::Pass api(gate_);
    if (api) stopEveryTask();
    return static_cast<bool>(api);
  });
}

bool PcdnApkSdk::Pause() {
  return orOnException(false, [&] {
    const EngineGate::Pass api(gate_);
    if (!api) return false;
    for (auto& [id, task] : active_) {
      stopInnerTask(task, nullptr);
      task.buffer.reset();
      count(GlobalStat::kPauseCalls);
    }
    paused_.merge(active_);
    return true;
  });
}

bool PcdnApkSdk::Resume() {
  return orOnException(false, [&] {
    const EngineGate::Pass api(gate_);
    for (const auto& [id, task] : std::exchange(paused_, {})) {
      if (!api) break;
      count(GlobalStat::kResumeCalls);
      acceptTask(task.url, task.savePath, task.mayResume);
    }
    return true;
  });
}

bool PcdnApkSdk::GetTaskInfo(uint64_t taskId, uint64_t* downloaded, uint64_t* total, uint64_t* fileSize) {
  const EngineGate::Pass api(gate_);
  const ApkTaskRecord* task = findTask(taskId);
  if (!api || task == nullptr) return false;
  const bool sizeKnown = task->buffer && task->buffer->isInited();
  const uint64_t size = sizeKnown ? task->buffer->fileSize() : 1;  // The host may divide by it.
  setIfGiven(downloaded, sizeKnown ? task->buffer->downloadedSize() : 0);
  setIfGiven(total, size);
  setIfGiven(fileSize, size);
  return sizeKnown;
}

void PcdnApkSdk::SetEnableP2P(bool enable) {
  orOnException(-1, [&] {
    const EngineGate::Pass api(gate_);
    return api ? api->setEnableP2P(enable) : -1;
  });
}

// A task's course

// Each StartTask leads here, and finds the task new, running, or waiting after an error.
void PcdnApkSdk::startTask(uint32_t outerId) {
  const EngineGate::Pass api(gate_);
  ApkTaskRecord* task = findTask(outerId);
  if (!gate_.isOpen() || task == nullptr || task->innerId != kInvalidTaskId) return;
  if (!api) {
    dropAndReport(*task, orvane::kErrorCannotStart);
  } else if (!task->buffer) {
    startFromDisk(*task);
  } else {
    task->restartStallCheck();
    continueTask(*task);
  }
}

void PcdnApkSdk::startFromDisk(ApkTaskRecord& task) {
  task.buffer = std::make_unique<NormalResBuffer>(NormalResInfo(task.url, task.url, task.savePath));
  NormalResBuffer& buffer = *task.buffer;
  // Whatever is at the path from now on is this task's own work.
  ResBufferResult result = buffer.initResBuffer(std::exchange(task.mayResume, true));
  // The core's blocks could fill no other pieces than those of a new download.
  if (buffer.isInited() && buffer.geometry().pieceSize != NormalResBuffer::getPieceSize()) {
    result = buffer.initResBuffer(/*resume=*/false);
  }
  if (result.fatal) {
    LOG_ERROR("Task %u init res buffer failed!", task.outerId);
    count(GlobalStat::kResBufferFailures);
    dropAndReport(task, result.code);
    return;
  }

  task.resumed = buffer.isInited();
  if (task.resumed) task.resumedPieces = buffer.bitmap()->bytes();
  requestVerification(task);
  if (task.canRecheck()) task.recheckSomePieces();
  if (task.isWhole()) {
    LOG_INFO("Task %u success!", task.outerId);
    finishTask(task);
    return;
  }

  if (task.resumed) count(GlobalStat::kFileTasksResumed);
  if (task.url.starts_with("https")) count(GlobalStat::kHttpsTasks);
  task.restartStallCheck();
  if (buffer.isComplete()) {
    scheduleRecheck();
  } else if (!generateTask(task)) {
    LOG_ERROR("Task %u generate task failed!", task.outerId);
    dropAndReport(task, orvane::kErrorCannotStart);
  }
}

// As soon as the size is known, from the index or from the core.
void PcdnApkSdk::requestVerification(ApkTaskRecord& task) {
  if (task.buffer->fileSize() > TransMod::getIntConfig(ConfigKey::kVerifyMinFileSize, kDefaultVerifyMinFileSize)) {
    task.verification = verify_mgr_.NewDataVerify(GetFileNameFromUrl(task.url));
  }
}

// Starts the inner task for the next range. Its first event waits for our lock, so the ids are stored in time.
bool PcdnApkSdk::generateTask(ApkTaskRecord& task) {
  const EngineGate::Pass api(gate_);
  const auto description = task.describeNextRange();
  if (!api || !description) return false;
  task.innerId = api->startTask(description, &adapter_);
  if (task.innerId == kInvalidTaskId) return false;
  task.innerBytes = 0;
  outer_ids_[task.innerId] = task.outerId;
  api->startNotifyProgress(task.innerId, kProgressIntervalMs);
  // An interruption leaves a hole for each link, and none should wait for the periodic check. After a range that
  // brought nothing, that wait is what keeps us from asking for a bad piece in a tight loop.
  if (std::exchange(task.hasNewPiece, false)) allowPeersIfReady(task);
  return true;
}

void PcdnApkSdk::allowPeersIfReady(const ApkTaskRecord& task) {
  const EngineGate::Pass api(gate_);
  if (!api || task.innerId == kInvalidTaskId || !task.canVerify()) return;
  api->SetTaskOption(task.innerId, OrvaneTaskBase::kAllowDownloadOption, 1);
}

// After an inner task: the buffer, not the core, knows whether the file is whole.
void PcdnApkSdk::continueTask(ApkTaskRecord& task) {
  if (task.finishing) return;  // Its file is on its way to its name.
  if (task.isWhole()) {
    static_cast<void>(std::fputs("download complete!!!!\n", stdout));
    LOG_INFO("Task :%u complete!", task.outerId);
    finishTask(task);
  } else if (task.buffer->isComplete()) {
    scheduleRecheck();
  } else if (!generateTask(task)) {
    reportError(task.outerId, orvane::kErrorCannotStart);
  }
}

// One short turn at a time for all tasks, and a pause before each: the engine lock is not fair, and would otherwise
// keep the host waiting until the whole file is read.
void PcdnApkSdk::scheduleRecheck() {
  work_.cancel(recheck_turn_);
  recheck_turn_ = work_.postAfter(kRecheckPauseMs, [this] { recheckResumedPieces(); });
}

void PcdnApkSdk::recheckResumedPieces() {
  const EngineGate::Pass api(gate_);
  const auto due = std::find_if(active_.begin(), active_.end(), [](auto& entry) { return entry.second.canRecheck(); });
  if (!api || due == active_.end()) return;
  scheduleRecheck();
  ApkTaskRecord& task = due->second;
  task.recheckSomePieces();
  if (!task.canRecheck()) continueTask(task);
}

// The flush takes as long as the disk does, and every call of the host's waits for the engine lock: so the file is
// named on "brennik_apk" without it. The record stays, so that the path stays in use and the task is not finished
// twice.
void PcdnApkSdk::finishTask(ApkTaskRecord& task) {
  task.finishing = true;
  auto file = std::make_shared<CompletedFile>(task.buffer->takeCompletedFile());
  work_.post([this, outerId = task.outerId, file] { nameCompletedFile(outerId, *file); });
}

void PcdnApkSdk::nameCompletedFile(uint32_t outerId, CompletedFile& file) {
  const ResBufferResult named = file.name();
  if (named.ok()) file.syncDirectory();  // A failure only leaves the name unsure: the host hears onComplete.

  const EngineGuard guard(engineLock());
  ApkTaskRecord* task = findTask(outerId);
  if (!gate_.isOpen() || task == nullptr || !task->finishing) {  // Stopped or paused meanwhile.
    if (named.ok()) file.unname();
    return;
  }
  if (!named.ok()) return failOnBuffer(*task, named.code);
  file.finish();
  active_.erase(outerId);
  count(GlobalStat::kFileTasksCompleted);
  host_->onComplete(outerId);
}

// Stopping and failing

void PcdnApkSdk::forgetInnerTask(ApkTaskRecord& task) { outer_ids_.erase(std::exchange(task.innerId, kInvalidTaskId)); }

void PcdnApkSdk::stopInnerTask(ApkTaskRecord& task, const char* option) {
  TransMod* api = TransMod::instance();  // Null when the other engine has stopped the core.
  if (api != nullptr && task.innerId != kInvalidTaskId) api->stopTask(task.innerId, option);
  forgetInnerTask(task);
}

void PcdnApkSdk::stopEveryTask() {
  for (auto& [id, task] : active_) stopInnerTask(task, nullptr);
  active_.clear();
  paused_.clear();
}

void PcdnApkSdk::reportError(uint32_t outerId, uint32_t code) {
  count(GlobalStat::kHostErrors);
  host_->onError(outerId, code);
}

// For a task without an inner task.
void PcdnApkSdk::dropAndReport(ApkTaskRecord& task, uint32_t code) {
  const uint32_t outerId = task.outerId;
  active_.erase(outerId);
  reportError(outerId, code);
}

void PcdnApkSdk::stopAndReport(ApkTaskRecord& task, uint32_t code) {
  const uint32_t outerId = task.outerId;
  StopTask(outerId);
  reportError(outerId, code);
}

void PcdnApkSdk::failOnBuffer(ApkTaskRecord& task, uint32_t code) {
  count(GlobalStat::kResBufferFailures);
  stopAndReport(task, code);
}

// Finding tasks

ApkTaskRecord* PcdnApkSdk::findTask(uint64_t outerId) {
  const auto entry = active_.find(outerId);
  return entry == active_.end() ? nullptr : &entry->second;
}

ApkTaskRecord* PcdnApkSdk::findByInnerId(uint32_t innerId) {
  const auto entry = outer_ids_.find(innerId);
  return entry == outer_ids_.end() ? nullptr : findTask(entry->second);
}

// Goes by id, since a visit may erase any record. Tasks that the host starts meanwhile are left out.
template <typename Visit>
void PcdnApkSdk::forEachTask(Visit visit) {
  const EngineGuard guard(engineLock());
  const uint32_t lastId = last_outer_id_;
  for (auto entry = active_.begin(); gate_.isOpen() && entry != active_.end() && entry->first <= lastId;) {
    const uint64_t id = entry->first;
    visit(entry->second);
    entry = active_.upper_bound(id);
  }
}

// Watching over the tasks

void PcdnApkSdk::repeat(uint32_t periodMs, void (PcdnApkSdk::*check)()) {
  work_.postAfter(periodMs, [=, this] {
    repeat(periodMs, check);
    (this->*check)();
  });
}

void PcdnApkSdk::checkVerifyReady() {
  forEachTask([this, now = nowMs()](const ApkTaskRecord& task) {
    if (task.verification) task.verification->fetchAgainWhenDue(now);
    allowPeersIfReady(task);
    if (task.canRecheck()) scheduleRecheck();
  });
}

// The core is content as long as blocks arrive, even if none of them ever passes its check.
void PcdnApkSdk::checkBitmap() {
  forEachTask([this, now = nowMs()](ApkTaskRecord& task) {
    if (task.finishing || !task.checkStalled(now)) return;
    LOG_ERROR("Task %u bitmap write timeout, close it", task.outerId);
    count(GlobalStat::kResBufferFailures);
    count(GlobalStat::kBitmapWriteTimeouts);
    stopInnerTask(task, "stopReason=brennikCheckBitmap");
    dropAndReport(task, orvane::kErrorTimeout);
  });
}

void PcdnApkSdk::restartTask() {
  forEachTask([this](ApkTaskRecord& task) {
    if (!task.buffer) return;
    LOG_INFO("OnNetSwitch, restart taskid:%u", task.innerId);
    stopInnerTask(task, "net_switch");
    continueTask(task);
  });
}

}  // namespace kelt_pcdn::main_access
