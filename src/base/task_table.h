#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/functional.h"
#include "platform/poller.h"

namespace common {

using TaskId = uint32_t;
/// Never issued; cancelling it does nothing.
inline constexpr TaskId kNoTask = 0xFFFFFFFF;

enum class Runs { kOnce, kUntilCancelled };

/// The tasks that wait in one WorkThread, found by id, owner, due time or socket without a search. It takes no lock.
/// Work is always handed out rather than destroyed here, since what it has captured may call back into the thread.
class TaskTable {
 public:
  explicit TaskTable(TaskId lastId = 0) : last_id_(lastId) {}

  TaskId addTimer(uint64_t dueMs, FunctionalPtr work);
  TaskId addSocketTask(const platform::PollItem& wait, FunctionalPtr work, Runs runs);

  /// Null for an id that has run, was cancelled or never was.
  FunctionalPtr take(TaskId id);
  /// As take(), but a task that runs until it is cancelled stays in the table.
  FunctionalPtr takeToRun(TaskId id);
  std::vector<FunctionalPtr> takeAllOf(const void* owner);
  std::vector<FunctionalPtr> takeAll();

  std::optional<uint64_t> nextDue() const;
  /// By due time, then in the order of posting.
  void appendDueTimers(uint64_t nowMs, std::vector<TaskId>& ids) const;
  /// Two lists of the same length.
  void listSocketTasks(std::vector<TaskId>& ids, std::vector<platform::PollItem>& waits) const;

 private:
  using Timers = std::multimap<uint64_t, TaskId>;  // Equal keys stay in the order of insertion.

  struct Task {
    FunctionalPtr work;
    std::optional<Timers::iterator> timer;  // None for a socket task.
    Runs runs = Runs::kOnce;
  };

  TaskId issueId();
  void file(TaskId id, Task task);

  std::unordered_map<TaskId, Task> tasks_;
  Timers timers_;
  std::map<TaskId, platform::PollItem> socket_waits_;
  std::set<std::pair<const void*, TaskId>> ids_by_owner_;
  TaskId last_id_;
};

}  // namespace common
