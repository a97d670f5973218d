#include "task/task_mgr.h"

#include <algorithm>
#include <utility>

#include "base/events.h"
#include "base/log.h"
#include "base/url.h"
#include "base/utils.h"
#include "engine/callbacker.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "stats/stats_registry.h"
#include "task/orvane_apk_task.h"
#include "task/orvane_res_task.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kNetworkPollMs = 1000;

std::shared_ptr<OrvaneTaskBase> makeTask(std::string_view bizId, const TaskReqInfo& request, TaskMgr& mgr) {
  if (bizId == kApkTaskBiz || bizId == kApkBreakpointBiz) return std::make_shared<OrvaneApkTask>(request, mgr);
  return std::make_shared<OrvaneResTask>(request, mgr);
}

}  // namespace

TaskMgr::TaskMgr(TaskContext context)
    : context_(std::move(context)), newest_data_stamp_(nowMs()), work_(context_.workThread) {
  RegisterHandler(EventType::kAny, [this](const BaseEvent& event) { onAnyEvent(event); });
}

TaskMgr::~TaskMgr() { tasks_.clear(); }

// Admission

void TaskMgr::addTask(const TaskReqInfo& request) {
  if (!checkValid(request)) return;
  const TaskDescription& description = *request.description;
  LOG_NOTICE("[task] add task, taskId %u resId %s, range:[%llu-%llu] Len %llunow %u", request.taskId, description.resId,
             description.rangeStart, description.rangeEnd, request.rangeLength, nowMs());

  const std::string bizId = description.getBizId();
  const auto task = makeTask(bizId, request, *this);
  task->eventSender().Connect(this);
  tasks_.emplace(request.taskId, task);
  waiting_.insert(request.taskId);
  context_.sdkInfo.setTaskType(bizId);
  countTaskAdded(*task, bizId);
  ScheduleTasks();
}

bool TaskMgr::checkValid(const TaskReqInfo& request) {
  const TaskDescription& description = *request.description;
  TaskError error = TaskError::kAlreadyExists;
  if (hasSameRequest(request)) {
    LOG_WARN("[task] task already exists, taskId %u fileName %s, range:[%llu-%llu] errCode %u", request.taskId,
             maskUrl(description.fileName), description.rangeStart, description.rangeEnd, error);
  } else if (tasks_.size() >= context_.config.GetConfig(ConfigKey::kMaxTasks)) {
    error = TaskError::kTooManyTasks;
    LOG_ERROR("[task] task failed, too many task size %u, taskId %u errCode %u", tasks_.size(), request.taskId, error);
  } else {
    return true;
  }
  context_.callbacker.onError(request.taskId, errorCode(error), "");
  context_.stats.forTask(description.billId, description.resId).countError(errorCode(error));
  return false;
}

// An id in use counts too: the two tasks would share one window in the cache.
bool TaskMgr::hasSameRequest(const TaskReqInfo& request) const {
  return tasks_.contains(request.taskId) || std::any_of(tasks_.begin(), tasks_.end(), [&](const auto& entry) {
           return entry.second->isSameRequest(request);
         });
}

void TaskMgr::ScheduleTasks() {
  const uint32_t limit = context_.config.GetConfig(ConfigKey::kMaxTasks);
  while (!waiting_.empty() && countStartedTasks() < limit) {
    const uint32_t taskId = waiting_.extract(waiting_.begin()).value();
    findTask(taskId)->Start();
  }
}

uint32_t TaskMgr::nextTaskId() {
  if (next_task_id_ == 0) next_task_id_ = 1;
  return next_task_id_++;
}

// The table

OrvaneTaskBase* TaskMgr::findTask(uint32_t taskId) const {
  const auto found = tasks_.find(taskId);
  return found != tasks_.end() ? found->second.get() : nullptr;
}

std::shared_ptr<BaseTask> TaskMgr::getTask(uint32_t taskId) const {
  const auto found = tasks_.find(taskId);
  return found != tasks_.end() ? found->second : nullptr;
}

bool TaskMgr::hasTaskOfResId(std::string_view resId) const {
  return std::any_of(tasks_.begin(), tasks_.end(),
                     [resId](const auto& entry) { return entry.second->description().resId == resId; });
}

bool TaskMgr::isTaskCacheComplete(const std::shared_ptr<BaseTask>& task) { return !task || task->isCacheComplete(); }

uint32_t TaskMgr::GetLimitHttpLinkNum() const {
  uint32_t links = 0;
  for (const auto& [id, task] : tasks_) links += task->GetLimitHttpLinkNum();
  return links;
}

void TaskMgr::deleteTask(uint32_t taskId, std::string_view reason) {
  BaseTask* task = findTask(taskId);
  if (task == nullptr) return;
  stopTask(*task, reason);
  LOG_NOTICE("[task] del task, taskId %u", taskId);
  eraseTask(taskId);
  ScheduleTasks();
}

void TaskMgr::stopTask(BaseTask& task, std::string_view reason) {
  const TaskDescription& description = task.description();
  task.setFlow(FlowField::kStopReason, reason);
  LOG_NOTICE("[task] stop task id %u, resId %s, range:[%llu-%llu]", task.taskId(), description.resId,
             description.rangeStart, description.rangeEnd);
  task.Stop("stop");
}

void TaskMgr::eraseTask(uint32_t taskId) {
  waiting_.erase(taskId);
  tasks_.erase(taskId);
}

// Driving the tasks

void TaskMgr::OnTimer(uint32_t now) {
  if (now - last_network_poll_ > kNetworkPollMs) {
    last_network_poll_ = now;
    if (!tasks_.empty()) context_.callbacker.onGetNetState(tasks_.begin()->first);
  }
  for (const auto& [id, task] : tasks_) {
    task->OnTimeout(now);
    if (isTimeAfter(task->lastDataStamp(), newest_data_stamp_)) newest_data_stamp_ = task->lastDataStamp();
  }
  // Left alone for half the clock's cycle, the stamp would come to lie in the future and stop every time-out.
  if (tasks_.empty()) newest_data_stamp_ = now;
  ScheduleTasks();
}

void TaskMgr::TriggerDownload() {
  for (const auto& [id, task] : tasks_) {
    if (task->state() == BaseTask::State::kDownloading) task->innerDownload();
  }
}

void TaskMgr::ReStartAll() {
  for (const auto& [id, task] : tasks_) task->ReStart();
}

void TaskMgr::setNotifyProgress(uint32_t taskId, uint32_t intervalMs) {
  BaseTask* task = findTask(taskId);
  if (task == nullptr) {
    LOG_ERROR("[task] setNotifyProgress, taskId %u not found", taskId);
    return;
  }
  task->setNotifyProgress(intervalMs);
  LOG_NOTICE("[task] setNotifyProgress, taskId %u", taskId);
}

void TaskMgr::SetTaskOption(uint32_t taskId, uint32_t key, uint32_t value) {
  BaseTask* task = findTask(taskId);
  if (task == nullptr) {
    LOG_ERROR("[task] setTaskOption, taskId %u not found", taskId);
    return;
  }
  uint32_t current = 0;
  task->GetTaskOption(key, current);
  if (current == value) {
    LOG_DEBUG("[task] setTaskOption taskid %u key %lu val %lu already set!", taskId, key, value);
    return;
  }
  task->SetTaskOption(key, value);
  LOG_NOTICE("[task] setTaskOption, taskId %u key %lu val %lu", taskId, key, value);
}

// Events

void TaskMgr::onAnyEvent(const BaseEvent& event) {
  if (event.type != EventType::kResFileSizeUpdate) {
    Send(event);
    return;
  }
  const auto& update = static_cast<const ResFileSizeUpdateEvent&>(event);
  onResFileSizeUpdate(update.resId, update.fileSize);
}

void TaskMgr::onResFileSizeUpdate(const std::string& resId, uint64_t size) {
  LOG_INFO("ResFileSizeUpdate, res_id : %s, file_size : %llu\n", resId, size);
  for (const auto& [id, task] : tasks_) {
    if (task->description().resId == resId) task->OnFileSize(size);
  }
}

// The end of a task

void TaskMgr::onTaskError(uint32_t taskId, uint32_t code, std::string reason) {
  work_.post([this, taskId, code, reason = std::move(reason)] { handleError(taskId, code, reason); });
}

void TaskMgr::onTaskComplete(uint32_t taskId) {
  work_.post([this, taskId] { handleCompletion(taskId); });
}

void TaskMgr::onTlsError(uint32_t taskId, uint32_t code) {
  work_.post([this, taskId, code] { context_.callbacker.onError(taskId, code, "onTlsError"); });
}

// A task can fail several times within one turn. The host hears of the first only, since the callback queue forgets
// a task with its first error.
void TaskMgr::handleError(uint32_t taskId, uint32_t code, const std::string& reason) {
  LOG_ERROR("[TaskMgr] OnTaskError, taskid:%u, code:0x%X", taskId, code);
  context_.callbacker.onError(taskId, code, reason);
  OrvaneTaskBase* task = findTask(taskId);
  if (task != nullptr) {
    task->addCounter(TaskStat::kTasksFailed);
    finishFlowStat(*task, code);
  }
  if (task == nullptr || isWorthImmediateReport(*task)) context_.stats.current().checkReportNow();
  deleteTask(taskId, "error");
}

void TaskMgr::handleCompletion(uint32_t taskId) {
  OrvaneTaskBase* task = findTask(taskId);
  if (task == nullptr) return;
  finishFlowStat(*task, 0);
  LOG_NOTICE("[task] del task, taskId %u", taskId);
  stopTask(*task, "complete");
  task->setFinishState(BaseTask::FinishState::kComplete);
  if (isWorthImmediateReport(*task)) context_.stats.current().checkReportNow();
  eraseTask(taskId);
}

// Bookkeeping

bool TaskMgr::isWorthImmediateReport(const BaseTask& task) const {
  return task.getTaskReqInfo().rangeLength >= context_.config.GetConfig(ConfigKey::kReportNowMinBytes);
}

void TaskMgr::countTaskAdded(const BaseTask& task, const std::string& bizId) const {
  context_.stats.current().setReportTag(bizId);
  task.addCounter(TaskStat::kTasksAdded);
  task.addCounter(TaskStat::kRequestedBytes, task.getTaskReqInfo().rangeLength);
  task.counters().set(GlobalStat::kMaxTasks, tasks_.size());
}

void TaskMgr::finishFlowStat(OrvaneTaskBase& task, uint32_t code) const {
  const TaskReqInfo& request = task.getTaskReqInfo();
  task.setFlow(FlowField::kTskErrCode, code);
  task.setFlow(FlowField::kTskCost, Utils::elapsed(request.reqStamp, nowMs(), 1));
  task.setFlow(FlowField::kP2pRatio, static_cast<uint64_t>(task.GetP2pShareRatio()));
  task.setFlow(FlowField::kPcdnRatio, static_cast<uint64_t>(task.GetPcdnShareRatio()));
  setFlowPeerInfo(task);

  TotalStatsMgr& stats = context_.stats.current();
  if (request.rangeLength >= context_.config.GetConfig(ConfigKey::kFlowMinBytes)) {
    stats.pushFlowStat(request.taskId);
  } else {
    stats.eraseFlowStat(request.taskId);
  }
}

void TaskMgr::setFlowPeerInfo(BaseTask& task) const {
  if (context_.config.isOn(ConfigKey::kFlowEdgeInfo)) task.setFlow(FlowField::kPcdnInfo, task.pcdnStats().toString());
  if (context_.config.isOn(ConfigKey::kFlowClientInfo)) task.setFlow(FlowField::kP2pInfo, task.p2pStats().toString());
}

}  // namespace kelt_pcdn::main_access
