#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional.h"
#include "base/signals.h"
#include "base/task_table.h"
#include "base/xthread.h"
#include "platform/poller.h"

namespace common {

/// An event loop. A task runs after a delay, or when a socket is ready. In one turn of the loop the ready
/// sockets come first, then the due timers by due time and posting order; what they post runs in a later turn.
///
/// Any thread may add and remove tasks, also before start(). Most code does so through a TaskScope.
class WorkThread : public kelt_pcdn::vexTrans::XThread {
 public:
  explicit WorkThread(const std::string& name);
  ~WorkThread() override;

  /// False when the system refuses the thread.
  bool start();
  /// Waits for the thread to end, then drops every task. Not from the thread itself.
  void stop();

  TaskId addTask(uint32_t delayMs, FunctionalPtr work);
  void post(FunctionalPtr work) { addTask(0, std::move(work)); }

  // An error or a hang-up counts as ready. Cancel a socket's tasks before closing it.
  TaskId addRecvTask(platform::Handle socket, FunctionalPtr work, Runs runs = Runs::kOnce);
  TaskId addSendTask(platform::Handle socket, FunctionalPtr work);
  TaskId addConnectTask(platform::Handle socket, FunctionalPtr work) { return addSendTask(socket, std::move(work)); }

  // A task that is already running finishes: from another thread, cancel inside a syncCall to be sure it has.
  void removeTask(TaskId id);
  void removeTasksOf(const void* owner);

  /// Runs the work on the thread, after all that was posted before, and returns true once it has run. On the thread
  /// itself, and once no thread runs, the caller runs it. A stop before its turn drops it with everything else: the
  /// caller then runs it when the thread has not been started again meanwhile, and otherwise answers false.
  [[nodiscard]] bool syncCall(const std::function<void()>& work);
  /// For work that must run whatever becomes of the thread: asks again, with a WARN line that names the work, each
  /// time that syncCall() answers false.
  void syncCallUntilRun(const std::function<void()>& work, const char* what);

  /// Emitted on the thread, before its first turn and after its last. Connect before start().
  signals::Signal<> sigStart;
  signals::Signal<> sigStop;

 private:
  void onThreadRun(uint32_t now) override;
  void onCreate() override;
  void onStop() override;
  void interruptWait() override;

  TaskId addTimer(uint32_t delayMs, FunctionalPtr work, std::unique_lock<std::mutex>& lock);
  TaskId addSocketTask(const platform::PollItem& wait, FunctionalPtr work, Runs runs);
  void wakeIfAsleepPast(uint64_t dueMs, std::unique_lock<std::mutex>& lock);
  void runInstead(const std::function<void()>& work, std::unique_lock<std::mutex>& lock);
  uint32_t prepareWait();
  void collectReady();
  FunctionalPtr takeToRun(TaskId id);
  void setRunning(bool running);

  platform::Poller poller_;

  std::mutex lock_;  // Never held while work runs or is destroyed.
  TaskTable tasks_;
  uint64_t asleep_until_ = 0;     // 0 while the thread is awake or has been woken.
  bool running_ = false;          // From start() until sigStop has returned.
  uint64_t stops_ = 0;            // Counts the ends of running_, so that a waiter notices a stop that a start hides.
  uint32_t callers_running_ = 0;  // Work that callers run in the thread's place: a start waits for it.
  std::condition_variable sync_progress_;

  // The thread's own, kept from turn to turn for their storage.
  std::vector<TaskId> socket_task_ids_;
  std::vector<platform::PollItem> socket_waits_;
  std::vector<TaskId> ready_;
};

}  // namespace common
