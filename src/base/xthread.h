#pragma once

#include <array>
#include <atomic>
#include <string>

#include "base/csignal.h"
#include "platform/thread.h"

namespace kelt_pcdn::vexTrans {

/// A named thread that calls onThreadRun() in a loop and logs how it fared every 32 seconds.
/// A subclass calls stopThread() in its destructor: by the base's, its overrides are gone.
class XThread {
 public:
  enum class LoopForm {
    kTimed,     ///< Waits the interval (20 ms when 0) before each iteration; a stop is followed by one more.
    kWaitOnly,  ///< Waits the interval (until woken when 0) before each iteration.
    kBusy,      ///< Never waits: the iteration paces itself.
  };

  XThread(const std::string& name, uint32_t intervalMs, LoopForm form = LoopForm::kTimed);
  virtual ~XThread();

  /// False when it runs already or the system refuses; then nothing changes.
  bool startThread();
  /// Waits, without limit, for the iteration in progress. Not from the thread itself.
  void stopThread();
  /// Cuts the current or the next wait short. Any thread.
  void wakeUp();

  bool isStopped() const { return stopped_; }
  bool isCurrentThread() const { return thread_id_ == platform::currentThreadId(); }
  const std::string& name() const { return name_; }
  uint32_t getInterval() const { return interval_ms_; }
  void setInterval(uint32_t ms) { interval_ms_ = ms; }

 protected:
  virtual void run();
  virtual void onThreadRun(uint32_t now) = 0;
  virtual void onCreate();
  virtual void onStop();
  /// For an iteration that waits on something of its own.
  virtual void interruptWait() { signal_.notify(); }

 private:
  static constexpr std::array<uint32_t, 16> kCostBoundsMs{5,  10, 15, 20,  25,  30,  40,   50,
                                                          60, 70, 80, 100, 200, 500, 1000, UINT32_MAX};
  struct Performance {
    uint32_t iterations = 0;
    uint32_t maxSleep = 0;
    std::array<uint32_t, kCostBoundsMs.size()> costs{};
  };

  void iterate();
  void runMonitored();
  void checkPerformance(uint32_t now);
  void monitorWakeupTimes(uint32_t now, uint32_t cost);

  const std::string name_;
  const LoopForm form_;
  std::atomic<uint32_t> interval_ms_;
  std::atomic<bool> stopped_ = true;
  std::atomic<platform::ThreadId> thread_id_ = 0;
  std::atomic<int32_t> call_wakeup_count_ = 0;
  CSignal signal_;
  platform::Thread thread_;

  // The thread's own.
  uint32_t last_run_end_ = 0;
  uint32_t last_report_ = 0;
  Performance performance_;
};

}  // namespace kelt_pcdn::vexTrans
