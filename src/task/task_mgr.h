#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/event_bus.h"
#include "base/task_scope.h"
#include "task/task_context.h"

namespace kelt_pcdn::main_access {

class BaseTask;
class OrvaneTaskBase;
struct TaskReqInfo;

// The table of live tasks. It admits, starts, ticks and removes them, and passes their events on to the node manager.
// Lives on "pcdn_main".
class TaskMgr : public EventHandler, public EventSender {
 public:
  explicit TaskMgr(TaskContext context);
  ~TaskMgr() override;

  // For the request handler. A task that is refused is reported to the host.
  void addTask(const TaskReqInfo& request);
  std::shared_ptr<BaseTask> getTask(uint32_t taskId) const;
  void deleteTask(uint32_t taskId, std::string_view reason);
  void setNotifyProgress(uint32_t taskId, uint32_t intervalMs);
  void SetTaskOption(uint32_t taskId, uint32_t key, uint32_t value);
  // Continues the tasks that a pause held back.
  void TriggerDownload();

  // For the engine core.
  void OnTimer(uint32_t now);
  void ReStartAll();

  // For the tasks. These three take effect one turn later, so the table never changes under a caller.
  void onTaskError(uint32_t taskId, uint32_t code, std::string reason);
  void onTaskComplete(uint32_t taskId);
  void onTlsError(uint32_t taskId, uint32_t code);
  void onRealLinkNumChange(uint32_t before, uint32_t after) { real_link_num_ += after - before; }
  uint32_t getNewestDataStamp() const { return newest_data_stamp_; }
  const TaskContext& context() const { return context_; }

  // The running transfers of all tasks. They all go to edge nodes. Asked for every range, so it is kept, not summed.
  uint32_t GetRealP2pLinkNum(bool isP2p) const { return isP2p ? 0 : real_link_num_; }
  uint32_t GetLimitHttpLinkNum() const;

  uint32_t nextTaskId();
  bool hasTaskOfResId(std::string_view resId) const;
  static bool isTaskCacheComplete(const std::shared_ptr<BaseTask>& task);

 private:
  bool checkValid(const TaskReqInfo& request);
  bool hasSameRequest(const TaskReqInfo& request) const;
  void ScheduleTasks();
  size_t countStartedTasks() const { return tasks_.size() - waiting_.size(); }
  OrvaneTaskBase* findTask(uint32_t taskId) const;
  void eraseTask(uint32_t taskId);
  static void stopTask(BaseTask& task, std::string_view reason);

  void handleError(uint32_t taskId, uint32_t code, const std::string& reason);
  void handleCompletion(uint32_t taskId);
  void onAnyEvent(const BaseEvent& event);
  void onResFileSizeUpdate(const std::string& resId, uint64_t size);

  void countTaskAdded(const BaseTask& task, const std::string& bizId) const;
  void finishFlowStat(OrvaneTaskBase& task, uint32_t code) const;
  void setFlowPeerInfo(BaseTask& task) const;
  bool isWorthImmediateReport(const BaseTask& task) const;

  const TaskContext context_;
  uint32_t next_task_id_ = 1;
  uint32_t newest_data_stamp_;
  uint32_t last_network_poll_ = 0;
  uint32_t real_link_num_ = 0;
  std::set<uint32_t> waiting_;  // the tasks that have not been started
  std::map<uint32_t, std::shared_ptr<OrvaneTaskBase>> tasks_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
