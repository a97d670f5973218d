#pragma once

#include <cstdint>
#include <memory>

#include "engine/state/task_description.h"

namespace kelt_pcdn::main_access {

// A task as the task manager receives it.
struct TaskReqInfo {
  // The sources that the task may use.
  static constexpr uint32_t kHttpFlag = 1;
  static constexpr uint32_t kPeerFlag = 2;
  static constexpr uint32_t kAllFlags = 7;

  static TaskReqInfo make(std::shared_ptr<TaskDescription> description, uint32_t stamp, bool peersAllowed) {
    const TaskDescription& task = *description;
    const bool bounded = task.rangeStart != kUnset64 && task.rangeEnd != kUnset64;
    return {.taskId = task.taskId,
            .flags = peersAllowed ? kHttpFlag | kPeerFlag : kHttpFlag,
            .description = std::move(description),
            .reqStamp = stamp,
            .rangeLength = bounded ? task.rangeEnd - task.rangeStart + 1 : 0};
  }

  uint32_t taskId = 0;
  uint32_t flags = kAllFlags;
  std::shared_ptr<TaskDescription> description;
  uint32_t reqStamp = 0;     // when the API layer accepted the task
  uint64_t rangeLength = 0;  // 0 for an open-ended range
};

}  // namespace kelt_pcdn::main_access
