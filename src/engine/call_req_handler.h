#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/task_scope.h"
#include "engine/state/network_state.h"
#include "engine/state/task_description.h"
#include "stats/stat_keys.h"

namespace kelt_pcdn::main_access {

class TransMgr;

enum class StatOp { kSet, kAdd };

// Carries API calls to "pcdn_main". Any thread may call; each call returns at once, and the work is
// done in the order of the calls, so a stop never overtakes its task's start.
class CallReqHandler {
 public:
  CallReqHandler(TransMgr& core, std::shared_ptr<common::WorkThread> thread);
  ~CallReqHandler();

  void startTask(std::shared_ptr<TaskDescription> task, uint32_t stamp, std::string domain);
  void stopTask(uint32_t taskId, std::string reason);
  void onNetworkStateChange(PcdnNetworkState state);
  // A report of the host, for the log: "name::value" fields joined by '|'.
  void setSdkOption(std::string key, std::string value);
  void setTaskOption(uint32_t taskId, int key, int value);
  void startNotifyProgress(uint32_t taskId, uint32_t intervalMs);
  void addStat(uint32_t taskId, StatOp op, TaskStat key, uint64_t value);
  void setEnableP2P(bool enable);
  void triggerDownload();

 private:
  void onStartTask(const std::shared_ptr<TaskDescription>& task, uint32_t stamp, const std::string& domain);
  void onStopTask(uint32_t taskId, const std::string& reason);
  void onTaskStat(uint32_t taskId, StatOp op, TaskStat key, uint64_t value);

  TransMgr& core_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
