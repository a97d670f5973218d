#include "soak/ledger.h"

#include <algorithm>
#include <iterator>

#include "base/format.h"
#include "soak/verdict.h"

namespace soak {
namespace {

using kelt_pcdn::formatText;

constexpr uint64_t kMostBytesToWaitFor = 4 << 20;

uint64_t firstByteOf(const Order& order) { return order.first == orvane_pcdn::kOpenRangeEnd ? 0 : order.first; }
uint64_t lastByteOf(const Order& order) { return std::min(order.last, order.file.size - 1); }

}  // namespace

uint64_t Tally::failed() const {
  uint64_t sum = 0;
  for (const auto& [code, count] : errors) sum += count;
  return sum;
}

Ledger::Task::Task(const Order& wanted)
    : order(wanted),
      length(firstByteOf(order) < order.file.size ? lastByteOf(order) - firstByteOf(order) + 1 : 0),
      download(order.file.name, firstByteOf(order), lastByteOf(order)) {}

std::string Ledger::Task::text() const {
  return formatText("task %u (%s, %u-%u, %u bytes in)", id, order.file.name, order.first, order.last,
                    download.receivedBytes());
}

Ledger::Ticket Ledger::open(const Order& order) {
  const std::lock_guard guard(mutex_);
  tasks_.try_emplace(++last_ticket_, order);
  return last_ticket_;
}

void Ledger::noteStart(Ticket ticket, uint64_t taskId) {
  const std::lock_guard guard(mutex_);
  const auto found = tasks_.find(ticket);
  if (taskId != orvane_pcdn::kInvalidTaskId) {
    ++tally_.started;
    if (found != tasks_.end()) learnId(found->second, taskId);
    return;
  }
  if (found == tasks_.end() || found->second.id != 0) fail("a callback for a task that was refused");
  ++tally_.refused;
  tasks_.erase(found);
}

void Ledger::noteStop(Ticket ticket) {
  const std::lock_guard guard(mutex_);
  tally_.stopped += tasks_.erase(ticket);
}

void Ledger::stopAllWith(const std::function<void()>& operation) {
  std::vector<Ticket> caught;
  std::unique_lock guard(mutex_);
  for (const auto& [ticket, task] : tasks_) {
    if (task.id != 0) caught.push_back(ticket);
  }
  guard.unlock();
  operation();
  guard.lock();
  for (const Ticket ticket : caught) tally_.stopped += tasks_.erase(ticket);
  for (auto& [ticket, task] : tasks_) task.perhapsStopped = true;
}

// Callbacks

void Ledger::onHeaders(Ticket ticket, const char* headers) {
  const std::lock_guard guard(mutex_);
  Task& task = taskOfCallback(ticket);
  check_.onHeaders(headers, &task.download);
  verify(task);
}

void Ledger::onData(Ticket ticket, uint64_t taskId, const char* data, uint64_t offset, uint64_t length) {
  const std::lock_guard guard(mutex_);
  Task& task = taskOfCallback(ticket);
  learnId(task, taskId);
  check_.onData(taskId, data, offset, length, &task.download);
  verify(task);
  tally_.bytes += length;
}

void Ledger::onEnd(Ticket ticket, uint64_t taskId, std::optional<uint32_t> error) {
  const std::lock_guard guard(mutex_);
  Task& task = taskOfCallback(ticket);
  learnId(task, taskId);
  if (!error && task.order.file.name != kSlanderedFile.name) check_.onComplete(taskId, &task.download);
  verify(task);
  ++(error ? tally_.errors[*error] : tally_.completed);
  tasks_.erase(ticket);
}

Ledger::Task& Ledger::taskOfCallback(Ticket ticket) {
  const auto found = tasks_.find(ticket);
  if (found == tasks_.end()) fail(formatText("a callback after the end or the stop, for ticket %u", ticket));
  return found->second;
}

void Ledger::learnId(Task& task, uint64_t taskId) {
  if (task.id != 0 && task.id != taskId) fail(formatText("%s also goes by the id %u", task.text(), taskId));
  task.id = taskId;
}

void Ledger::verify(const Task& task) {
  if (const std::string fault = task.download.fault(); !fault.empty()) fail(task.text() + ": " + fault);
}

// Questions

std::optional<Ledger::Running> Ledger::anyRunning(Dice& dice) const {
  const std::lock_guard guard(mutex_);
  const uint64_t index = dice.below(UINT64_MAX) % std::max<size_t>(tasks_.size(), 1);
  const auto entry = std::next(tasks_.begin(), static_cast<ptrdiff_t>(index));
  if (entry == tasks_.end() || entry->second.id == 0) return std::nullopt;
  return Running{entry->first, entry->second.id};
}

std::vector<Ledger::Running> Ledger::hopeless() const {
  const std::lock_guard guard(mutex_);
  std::vector<Running> found;
  for (const auto& [ticket, task] : tasks_) {
    const bool farFromDone = task.length - task.download.receivedBytes() > kMostBytesToWaitFor;
    if (task.id != 0 && (task.perhapsStopped || farFromDone)) found.push_back({ticket, task.id});
  }
  return found;
}

size_t Ledger::size() const {
  const std::lock_guard guard(mutex_);
  return tasks_.size();
}

Tally Ledger::tally() const {
  const std::lock_guard guard(mutex_);
  return tally_;
}

std::string Ledger::describeRunning() const {
  const std::lock_guard guard(mutex_);
  std::string text;
  for (const auto& [ticket, task] : tasks_) text += "\n  " + task.text();
  return text;
}

}  // namespace soak
