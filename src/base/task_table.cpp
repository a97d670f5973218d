#include "base/task_table.h"

namespace common {

TaskId TaskTable::addTimer(uint64_t dueMs, FunctionalPtr work) {
  const TaskId id = issueId();
  file(id, {std::move(work), timers_.emplace(dueMs, id)});
  return id;
}

TaskId TaskTable::addSocketTask(const platform::PollItem& wait, FunctionalPtr work, Runs runs) {
  const TaskId id = issueId();
  socket_waits_.emplace(id, wait);
  file(id, {std::move(work), std::nullopt, runs});
  return id;
}

// The two highest values mean "none" to callers. After a wrap, an id may still belong to an old task.
TaskId TaskTable::issueId() {
  do {
    ++last_id_;
  } while (last_id_ >= kNoTask - 1 || tasks_.contains(last_id_));
  return last_id_;
}

void TaskTable::file(TaskId id, Task task) {
  ids_by_owner_.emplace(task.work->owner(), id);
  tasks_.emplace(id, std::move(task));
}

FunctionalPtr TaskTable::take(TaskId id) {
  auto node = tasks_.extract(id);
  if (!node) return nullptr;
  Task& task = node.mapped();

  if (task.timer) {
    timers_.erase(*task.timer);
  } else {
    socket_waits_.erase(id);
  }
  ids_by_owner_.erase({task.work->owner(), id});
  return std::move(task.work);
}

FunctionalPtr TaskTable::takeToRun(TaskId id) {
  const auto found = tasks_.find(id);
  return found != tasks_.end() && found->second.runs == Runs::kUntilCancelled ? found->second.work : take(id);
}

std::vector<FunctionalPtr> TaskTable::takeAllOf(const void* owner) {
  std::vector<FunctionalPtr> taken;
  auto owned = ids_by_owner_.lower_bound({owner, 0});
  while (owned != ids_by_owner_.end() && owned->first == owner) {
    taken.push_back(take(ids_by_owner_.extract(owned++).value().second));
  }
  return taken;
}

std::vector<FunctionalPtr> TaskTable::takeAll() {
  std::vector<FunctionalPtr> taken;
  taken.reserve(tasks_.size());
  for (auto& [id, task] : tasks_) taken.push_back(std::move(task.work));
  *this = TaskTable(last_id_);
  return taken;
}

std::optional<uint64_t> TaskTable::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

void TaskTable::appendDueTimers(uint64_t nowMs, std::vector<TaskId>& ids) const {
  for (auto timer = timers_.begin(); timer != timers_.end() && timer->first <= nowMs; ++timer) {
    ids.push_back(timer->second);
  }
}

void TaskTable::listSocketTasks(std::vector<TaskId>& ids, std::vector<platform::PollItem>& waits) const {
  ids.clear();
  waits.clear();
  for (const auto& [id, wait] : socket_waits_) {
    ids.push_back(id);
    waits.push_back(wait);
  }
}

}  // namespace common
