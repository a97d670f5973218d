#pragma once

#include <cstdint>
#include <string>

namespace kelt_pcdn::main_access {

class ServerConfig;

/// A few figures of one task, and the text that carries them to the host's callbacks. The task
/// writes the fields. "pcdn_main".
class TaskStatInfo {
 public:
  /// `startStamp` is when the host asked for the task.
  TaskStatInfo(const ServerConfig& config, uint32_t taskId, uint32_t startStamp)
      : config_(config), task_id_(taskId), start_stamp_(startStamp) {}

  /// `isHttpUrgent` is what the task's strategy says.
  std::string getStatOnTaskComplete(bool isHttpUrgent) const;
  /// The text of a task that never ran.
  static std::string getStatOnCost() { return "cdnLen=0&p2pLen=0&cost=0"; }

  uint64_t cdnLen = 0;     // bytes received over HTTP
  uint64_t p2pLen = 0;     // bytes received from peers
  uint32_t sendStamp = 0;  // of the first request; 0 until then
  uint32_t mode = 2;       // picks the counter of a completed urgent task's bytes
  uint32_t duration = 0;   // counted with a completed urgent task

 private:
  const ServerConfig& config_;
  uint32_t task_id_;
  uint32_t start_stamp_;
};

}  // namespace kelt_pcdn::main_access
