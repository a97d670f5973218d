#include "base/xthread.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "base/str_stream.h"
#include "base/time_stamp.h"

namespace kelt_pcdn::vexTrans {
namespace {

constexpr size_t kMaxNameLength = 100;
constexpr uint32_t kDefaultWaitMs = 20;
constexpr uint32_t kReportPeriodMs = 32000;

// We throw nothing ourselves, but the standard library does when memory runs out, and an exception that left the
// thread would end the host.
template <typename Step>
void contained(const std::string& threadName, Step step) {
  try {
    step();
  } catch (const std::exception& exception) {
    try {
      LOG_ERROR("[thread] %s thread caught %s", threadName, exception.what());
    } catch (const std::bad_alloc&) {
      // Not even room for the line.
    }
  }
}

}  // namespace

XThread::XThread(const std::string& name, uint32_t intervalMs, LoopForm form)
    : name_(name.substr(0, kMaxNameLength)), form_(form), interval_ms_(intervalMs) {
  LOG_INFO("[thread] %s %lx thread %u %u construct", name_, this, intervalMs, form == LoopForm::kWaitOnly);
}

XThread::~XThread() {
  stopped_ = true;
  signal_.notify();
  thread_.join();
}

bool XThread::startThread() {
  if (!stopped_.exchange(false)) {
    LOG_ERROR("[thread] failed to start thread, %s thread has been started", name_);
    return false;
  }
  const bool started = thread_.start(name_, [this] {
    thread_id_ = platform::currentThreadId();
    run();
    thread_id_ = 0;
  });
  if (!started) {
    LOG_ERROR("[thread] %p %d %s _beginthreadex failed", this, __LINE__, name_);
    stopped_ = true;
  }
  return started;
}

void XThread::stopThread() {
  if (stopped_.exchange(true)) return;
  if (!thread_.joinable()) {
    LOG_ERROR("[thread] !!!bug %s thread handle is null when stop", name_);
    return;
  }
  LOG_INFO("[thread] stop %s thread", name_);
  wakeUp();
  thread_.join();
  LOG_INFO("[thread] %s thread stop successfully", name_);
}

void XThread::wakeUp() {
  interruptWait();
  ++call_wakeup_count_;
}

void XThread::onCreate() { LOG_INFO("[thread] %s thread created %u", name_, getInterval()); }

void XThread::onStop() { LOG_INFO("[thread] exit %s thread %u", name_, getInterval()); }

void XThread::run() {
  contained(name_, [this] { onCreate(); });
  while (!stopped_) contained(name_, [this] { iterate(); });
  contained(name_, [this] { onStop(); });
}

void XThread::iterate() {
  switch (form_) {
    case LoopForm::kBusy: onThreadRun(nowMs()); break;
    case LoopForm::kTimed:
      signal_.wait(getInterval() != 0 ? getInterval() : kDefaultWaitMs);
      runMonitored();
      break;
    case LoopForm::kWaitOnly:
      signal_.wait(getInterval());
      if (!stopped_) runMonitored();
      break;
  }
}

void XThread::runMonitored() {
  const uint32_t now = nowMs();
  if (form_ == LoopForm::kWaitOnly || getInterval() != 0) checkPerformance(now);
  onThreadRun(now);
  last_run_end_ = nowMs();
  monitorWakeupTimes(last_run_end_, last_run_end_ - now);
}

void XThread::checkPerformance(uint32_t now) {
  if (last_run_end_ == 0) return;
  if (isTimeAfter(last_run_end_, now)) {
    LOG_INFO("[perf] %s thread system time has been modified, last %u cur %u diff %u", name_, last_run_end_, now,
             last_run_end_ - now);
    return;
  }
  performance_.maxSleep = std::max(performance_.maxSleep, now - last_run_end_);
}

void XThread::monitorWakeupTimes(uint32_t now, uint32_t cost) {
  ++performance_.iterations;
  ++performance_.costs[std::lower_bound(kCostBoundsMs.begin(), kCostBoundsMs.end(), cost) - kCostBoundsMs.begin()];
  if (last_report_ == 0) last_report_ = now;
  if (isTimeAfter(last_report_ + kReportPeriodMs, now)) return;

  StrStream histogram;
  for (size_t i = 0; i < kCostBoundsMs.size(); ++i) {
    histogram << ' ' << static_cast<int32_t>(kCostBoundsMs[i]) << ':' << performance_.costs[i];
  }
  const int32_t wakeUps = call_wakeup_count_.exchange(0);
  LOG_INFO(
      "[thread] %s thread in past %u ms, wakeup %u times callWakeupCount %ld callResetWakeUpCount 0 maxSleep %u "
      "runUse(%s)",
      name_, now - last_report_, performance_.iterations, wakeUps, performance_.maxSleep, histogram.view());
  last_report_ = now;
  performance_ = {};
}

}  // namespace kelt_pcdn::vexTrans
