/*
 * Moves each API call onto the worker thread by posting a closure that holds its arguments by
 * value. The closures, or the on... methods they call, then run there and reach the task manager,
 * the stats and the callbacker through the core. Tasks are looked up by id only when the work
 * runs, so a stop or a stat for a task that has gone by then finds nothing and leaves the tasks
 * alone.
 */
#include "engine/call_req_handler.h"

#include <utility>

#include "base/kv_parser.h"
#include "base/log.h"
#include "base/url.h"
#include "engine/callbacker.h"
#include "engine/state/server_config.h"
#include "engine/state/task_req_info.h"
#include "engine/trans_mgr.h"
#include "stats/stats_registry.h"
#include "task/base_task.h"
#include "task/task_mgr.h"

namespace kelt_pcdn::main_access {

namespace {

// Splits a report into fields and logs those that belong to its key; any other key logs nothing.
// For "completeTaskStat", the report "contentLength::2048|cost::35" logs 2048 and 35, with
// "unknowUrl" standing in for the absent url.
void logHostReport(const std::string& key, const std::string& report) {
  KvParser fields;
  fields.parse(report, "|", "::");
  const auto text = [&](const char* name, const char* fallback) {
    std::string value;
    fields.getString(name, value, fallback);
    return value;
  };
  const auto number = [&](const char* name) {
    uint32_t value = 0;
    fields.getInt(name, value, 0);
    return value;
  };
  const std::string url = text("url", "unknowUrl");

  if (key == "stopTaskStat") {
    LOG_NOTICE("[call] stopTaskStat stopReason %s resId %s url %s", text("stopReason", "unknow"),
               ParseUrlParts(url, "").resId, maskUrl(url));
  } else if (key == "completeTaskStat") {
    LOG_NOTICE("[call] completeTaskStat contentLength %u cost %u resId %s url %s", number("contentLength"),
               number("cost"), ParseUrlParts(url, "").resId, maskUrl(url));
  } else if (key == "statEmgerQueueSize") {
    LOG_NOTICE("[call] statEmgerQueueSize %u", number("queSize"));
  } else if (key == "statHttpAndPcdnBusy") {
    LOG_NOTICE("[call] statHttpAndPcdnBusy %u", number("bothBusy"));
  }
}

}  // namespace

// The core is kept by reference, so it must outlive this object.
CallReqHandler::CallReqHandler(TransMgr& core, std::shared_ptr<common::WorkThread> thread)
    : core_(core), work_(std::move(thread)) {}

CallReqHandler::~CallReqHandler() { LOG_DEBUG("end of CallReqHandler destruction"); }

void CallReqHandler::startTask(std::shared_ptr<TaskDescription> task, uint32_t stamp, std::string domain) {
  work_.post([this, task = std::move(task), stamp, domain = std::move(domain)] { onStartTask(task, stamp, domain); });
}

void CallReqHandler::onStartTask(const std::shared_ptr<TaskDescription>& task, uint32_t stamp,
                                 const std::string& domain) {
  LOG_DEBUG(
      "[CallReqHandler] startTask taskId %u resId %s domain %s range:[%llu-%llu] fileSize %llu "
      "timeout %u stamp %u url %s",
      task->taskId, task->resId, domain, task->rangeStart, task->rangeEnd, task->fileSize, task->timeout, stamp,
      maskUrl(task->url));
  // Read when the work runs, not when the host called, so a switch changed while the task was
  // queued still counts. `stamp`, in contrast, was taken by the caller before queueing.
  const bool peersAllowed = core_.getServerConfig().isOn(ConfigKey::kServerPeerSwitch);
  core_.getTaskMgr()->addTask(TaskReqInfo::make(task, stamp, peersAllowed));
}

void CallReqHandler::stopTask(uint32_t taskId, std::string reason) {
  work_.post([this, taskId, reason = std::move(reason)] { onStopTask(taskId, reason); });
}

void CallReqHandler::onStopTask(uint32_t taskId, const std::string& reason) {
  LOG_DEBUG("[CallReqHandler] stopTask taskId %u stopReason %s", taskId, reason);
  // Counted before the lookup, so the reason is recorded even if the task is already gone.
  core_.getStatsRegistry().current().stopTaskReasonStatInc(reason);
  const auto task = core_.getTaskMgr()->getTask(taskId);
  if (!task) return;
  // The counter and the finish state are set before deleteTask, while the manager still holds the
  // task.
  task->addCounter(TaskStat::kTasksStopped, 1);
  task->setFinishState(BaseTask::FinishState::kStopped);
  core_.getTaskMgr()->deleteTask(taskId, reason);
}

void CallReqHandler::onNetworkStateChange(PcdnNetworkState state) {
  work_.post([this, state] { core_.OnNetworkSwitch(state); });
}

void CallReqHandler::setSdkOption(std::string key, std::string value) {
  // Needs no `this`, as the report only goes to the log.
  work_.post([key = std::move(key), value = std::move(value)] { logHostReport(key, value); });
}

void CallReqHandler::setTaskOption(uint32_t taskId, int key, int value) {
  work_.post([this, taskId, key, value] {
    // The casts keep the bit pattern, so a value of -1 arrives as 4294967295.
    core_.getTaskMgr()->SetTaskOption(taskId, static_cast<uint32_t>(key), static_cast<uint32_t>(value));
  });
}

void CallReqHandler::startNotifyProgress(uint32_t taskId, uint32_t intervalMs) {
  work_.post([this, taskId, intervalMs] { core_.getTaskMgr()->setNotifyProgress(taskId, intervalMs); });
}

void CallReqHandler::addStat(uint32_t taskId, StatOp op, TaskStat key, uint64_t value) {
  work_.post([this, taskId, op, key, value] { onTaskStat(taskId, op, key, value); });
}

void CallReqHandler::onTaskStat(uint32_t taskId, StatOp op, TaskStat key, uint64_t value) {
  const auto task = core_.getTaskMgr()->getTask(taskId);
  // The stats are kept by resource id, which only the task's description supplies, so a value for
  // an unknown task is dropped. Tasks with the same resource id share their figures.
  if (!task) return;
  TotalStatsMgr& stats = core_.getStatsRegistry().current();
  if (op == StatOp::kSet) {
    stats.setTaskStat(task->description().resId, key, value);
  } else {
    LOG_DEBUG("[tranMgr] taskId %u AddStat in offset %u value %llu", taskId, key, value);
    stats.addTaskStat(task->description().resId, key, value);
  }
}

void CallReqHandler::setEnableP2P(bool enable) {
  work_.post([enable] { TransMgr::setEnableP2P(enable); });
}

void CallReqHandler::triggerDownload() {
  // Both steps share one closure, so no other call posted here can run between the wake-up and the
  // trigger.
  work_.post([this] {
    core_.getCallbacker().wakeUp();
    core_.getTaskMgr()->TriggerDownload();
  });
}

}  // namespace kelt_pcdn::main_access
