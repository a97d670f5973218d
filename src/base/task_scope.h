#pragma once

#include <memory>
#include <utility>

#include "base/work_thread.h"

namespace common {

/// The work that one object has posted to a WorkThread: whatever has not run is cancelled with the scope.
/// Declare it as the owner's last member, and destroy the owner on that thread (or once the thread has stopped).
/// Any thread may post.
class TaskScope {
 public:
  explicit TaskScope(std::shared_ptr<WorkThread> thread) : thread_(std::move(thread)) {}
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancelAll(); }

  template <typename Function>
  TaskId post(Function function) {
    return postAfter(0, std::move(function));
  }

  template <typename Function>
  TaskId postAfter(uint32_t delayMs, Function function) {
    return thread_->addTask(delayMs, makeFunctional(this, std::move(function)));
  }

  template <typename Function>
  TaskId whenReadable(platform::Handle socket, Function function, Runs runs = Runs::kOnce) {
    return thread_->addRecvTask(socket, makeFunctional(this, std::move(function)), runs);
  }

  template <typename Function>
  TaskId whenWritable(platform::Handle socket, Function function) {
    return thread_->addSendTask(socket, makeFunctional(this, std::move(function)));
  }

  /// Cancels one task and sets its id to kNoTask.
  void cancel(TaskId& id) { thread_->removeTask(std::exchange(id, kNoTask)); }
  void cancelAll() { thread_->removeTasksOf(this); }

  const std::shared_ptr<WorkThread>& thread() const { return thread_; }

 private:
  const std::shared_ptr<WorkThread> thread_;
};

}  // namespace common
