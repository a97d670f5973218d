#include "base/xthread.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/log_capture.h"

namespace kelt_pcdn::vexTrans {
namespace {

class Sleeper : public XThread {
 public:
  explicit Sleeper(std::function<void(Sleeper&)> iteration)
      : XThread("sleeper", 0, LoopForm::kWaitOnly), iteration_(std::move(iteration)) {}
  ~Sleeper() override { stopThread(); }

  std::atomic<int> iterations = 0;

 private:
  void onThreadRun(uint32_t /*now*/) override {
    iteration_(*this);
    ++iterations;
  }
  std::function<void(Sleeper&)> iteration_;
};

TEST(XThread, RemembersAWakeUpGivenWhileItWorksAndReportsItsCosts) {
  const test::LogCapture log;
  platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const std::array<uint32_t, 3> costs{5, 1000, 31000};
  Sleeper thread([&](Sleeper& self) {
    clock.advance(costs.at(self.iterations));
    if (self.iterations < 2) self.wakeUp();
  });
  thread.wakeUp();
  ASSERT_TRUE(thread.startThread());
  EXPECT_FALSE(thread.startThread());

  EXPECT_TRUE(log.waitFor(
      "in past 32000 ms, wakeup 3 times callWakeupCount 3 callResetWakeUpCount 0 maxSleep 0 runUse( 5:1 10:0"));
  EXPECT_TRUE(log.waitFor("500:0 1000:1 -1:1)"));
}

}  // namespace
}  // namespace kelt_pcdn::vexTrans
