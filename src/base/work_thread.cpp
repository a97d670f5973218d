#include "base/work_thread.h"

#include <algorithm>

#include "base/log.h"
#include "platform/clock.h"

namespace common {
namespace {

constexpr uint32_t kNominalIntervalMs = 50;
// Timers, posts and sockets end a wait by themselves; this only bounds what a lost wake-up or a moved clock costs.
constexpr uint64_t kMaxWaitMs = 100;

}  // namespace

WorkThread::WorkThread(const std::string& name) : XThread(name, kNominalIntervalMs, LoopForm::kBusy) {}

WorkThread::~WorkThread() { stop(); }

bool WorkThread::start() {
  setRunning(true);
  const bool started = startThread();
  if (isStopped()) setRunning(false);
  return started;
}

void WorkThread::stop() {
  stopThread();
  setRunning(false);
  std::vector<FunctionalPtr> dropped;
  const std::lock_guard lock(lock_);
  dropped = tasks_.takeAll();
}

TaskId WorkThread::addTask(uint32_t delayMs, FunctionalPtr work) {
  std::unique_lock lock(lock_);
  return addTimer(delayMs, std::move(work), lock);
}

// May release the lock.
TaskId WorkThread::addTimer(uint32_t delayMs, FunctionalPtr work, std::unique_lock<std::mutex>& lock) {
  // Read under the lock, so that posts from different threads run in the order in which they were made.
  const uint64_t dueMs = platform::monotonicMs() + delayMs;
  const TaskId id = tasks_.addTimer(dueMs, std::move(work));
  wakeIfAsleepPast(delayMs == 0 ? 0 : dueMs, lock);
  return id;
}

TaskId WorkThread::addRecvTask(platform::Handle socket, FunctionalPtr work, Runs runs) {
  return addSocketTask({.handle = socket, .wantRead = true}, std::move(work), runs);
}

TaskId WorkThread::addSendTask(platform::Handle socket, FunctionalPtr work) {
  return addSocketTask({.handle = socket, .wantWrite = true}, std::move(work), Runs::kOnce);
}

TaskId WorkThread::addSocketTask(const platform::PollItem& wait, FunctionalPtr work, Runs runs) {
  std::unique_lock lock(lock_);
  const TaskId id = tasks_.addSocketTask(wait, std::move(work), runs);
  wakeIfAsleepPast(0, lock);
  return id;
}

// A post to a busy thread, and every post after the first to a sleeping one, costs no system call.
void WorkThread::wakeIfAsleepPast(uint64_t dueMs, std::unique_lock<std::mutex>& lock) {
  if (asleep_until_ <= dueMs) return;
  asleep_until_ = 0;
  lock.unlock();
  poller_.wake();
}

void WorkThread::removeTask(TaskId id) {
  FunctionalPtr dropped;
  const std::lock_guard lock(lock_);
  dropped = tasks_.take(id);
}

void WorkThread::removeTasksOf(const void* owner) {
  std::vector<FunctionalPtr> dropped;
  const std::lock_guard lock(lock_);
  dropped = tasks_.takeAllOf(owner);
}

FunctionalPtr WorkThread::takeToRun(TaskId id) {
  const std::lock_guard lock(lock_);
  return tasks_.takeToRun(id);
}

bool WorkThread::syncCall(const std::function<void()>& work) {
  if (isCurrentThread()) {
    work();
    return true;
  }

  bool done = false;
  const auto markDone = [&](WorkThread*) {
    const std::lock_guard lock(lock_);
    done = true;
    sync_progress_.notify_all();
  };
  FunctionalPtr dropped;  // Destroyed without the lock.
  std::unique_lock lock(lock_);
  if (!running_) {
    runInstead(work, lock);
    return true;
  }
  const uint64_t stops = stops_;
  const TaskId id =
      addTimer(0,
               makeFunctional(&done,
                              [&] {
                                const std::unique_ptr<WorkThread, decltype(markDone)> evenIfItThrows(this, markDone);
                                work();
                              }),
               lock);
  if (!lock.owns_lock()) lock.lock();

  sync_progress_.wait(lock, [&] { return done || stops_ != stops; });
  if (done) return true;
  dropped = tasks_.take(id);  // The stop may not have come to it yet.
  if (running_) return false;
  runInstead(work, lock);
  return true;
}

void WorkThread::syncCallUntilRun(const std::function<void()>& work, const char* what) {
  while (!syncCall(work)) LOG_WARN("[thread] %s was started again before it ran %s, ask again", name(), what);
}

// With no thread running, this caller takes its place, and a start waits until it is done.
void WorkThread::runInstead(const std::function<void()>& work, std::unique_lock<std::mutex>& lock) {
  ++callers_running_;
  lock.unlock();
  const auto finish = [this](WorkThread*) {
    const std::lock_guard relock(lock_);
    --callers_running_;
    sync_progress_.notify_all();
  };
  const std::unique_ptr<WorkThread, decltype(finish)> evenIfItThrows(this, finish);
  work();
}

void WorkThread::setRunning(bool running) {
  std::unique_lock lock(lock_);
  if (running) sync_progress_.wait(lock, [this] { return callers_running_ == 0; });
  if (running_ && !running) ++stops_;
  running_ = running;
  sync_progress_.notify_all();
}

void WorkThread::onCreate() { sigStart.emit(); }

void WorkThread::onStop() {
  sigStop.emit();
  setRunning(false);
}

void WorkThread::interruptWait() { poller_.wake(); }

void WorkThread::onThreadRun(uint32_t /*now*/) {
  const uint32_t waitMs = prepareWait();
  if (waitMs != 0 || !socket_waits_.empty()) poller_.wait(socket_waits_, waitMs);
  collectReady();
  for (const TaskId id : ready_) {
    // An earlier task of this turn may have cancelled it.
    if (const FunctionalPtr work = takeToRun(id)) work->Run();
  }
}

uint32_t WorkThread::prepareWait() {
  const std::lock_guard lock(lock_);
  tasks_.listSocketTasks(socket_task_ids_, socket_waits_);
  const uint64_t now = platform::monotonicMs();
  const uint64_t until = std::clamp(tasks_.nextDue().value_or(UINT64_MAX), now, now + kMaxWaitMs);
  asleep_until_ = until > now ? until : 0;
  return static_cast<uint32_t>(until - now);
}

void WorkThread::collectReady() {
  ready_.clear();
  for (size_t i = 0; i < socket_waits_.size(); ++i) {
    const platform::PollItem& wait = socket_waits_[i];
    if (wait.wantRead ? wait.readable : wait.writable) ready_.push_back(socket_task_ids_[i]);
  }
  const std::lock_guard lock(lock_);
  asleep_until_ = 0;
  tasks_.appendDueTimers(platform::monotonicMs(), ready_);
}

}  // namespace common
