#include "engine/api/trans_mod.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "engine/api/engine_lock.h"
#include "engine/callbacker.h"
#include "engine/recording_callback.h"
#include "stats/stats_registry.h"
#include "support/running_core.h"

namespace kelt_pcdn::main_access {
namespace {

class TransModTest : public testing::Test {
 protected:
  uint32_t start(uint64_t first, uint64_t last, uint32_t presetId = 0) {
    const TaskDescription task{.url = "http://origin/file", .rangeStart = first, .rangeEnd = last};
    return api_.startTask(std::make_shared<TaskDescription>(task), &host_, presetId);
  }

  std::string infoOf(uint32_t taskId) {
    char buffer[64] = "";
    api_.getTaskInfo(taskId, buffer);
    return buffer;
  }

  test::RecordingCallback host_;
  test::RunningCore core_;
  TransMod& api_ = test::RunningCore::api();
};

TEST_F(TransModTest, The501stTaskIsRefusedUntilOneEnds) {
  const test::HeldMainThread held;
  for (uint32_t id = 1; id <= 500; ++id) ASSERT_EQ(start(id, id), id);
  EXPECT_EQ(start(0, 0), kInvalidTaskId);
  EXPECT_EQ(core_->getStatsRegistry().current().counter(GlobalStat::kStartsRefused), 1U);

  core_->notifyComplete(7);
  host_.waitFor(1);
  EXPECT_EQ(start(0, 0), 501U);
}

TEST_F(TransModTest, ShortBoundedRangesAreUrgent) {
  const test::HeldMainThread held;
  EXPECT_EQ(infoOf(start(1, 131072)), "httpFullDown=true&lastUpdate=false");
  EXPECT_EQ(infoOf(start(0, 131072)), "httpFullDown=false&lastUpdate=false");
  EXPECT_EQ(infoOf(start(0, kUnset64)), "httpFullDown=false&lastUpdate=false");
  EXPECT_EQ(start(0, 0, 900), 900U);
  EXPECT_EQ(infoOf(900), "httpFullDown=false&lastUpdate=false");
  api_.updateTaskDownStrategy(900, true);
  EXPECT_EQ(infoOf(900), "httpFullDown=true&lastUpdate=true");
}

TEST_F(TransModTest, StopOptionsGiveTheReason) {
  const test::HeldMainThread held;
  const std::pair<const char*, const char*> cases[] = {
      {"a=1&stopReason=userforce", "taskId 1 extOption a=1&stopReason=userforce stopReason userforce"},
      {"other=1", "taskId 2 extOption other=1 stopReason other=1"},
      {nullptr, "taskId 3 extOption  stopReason "},
  };
  for (const auto& [option, line] : cases) {
    const uint32_t id = start(0, 9);
    api_.stopTask(id, "");
    EXPECT_TRUE(api_.hasTask(id));
    api_.stopTask(id, option);
    EXPECT_FALSE(api_.hasTask(id));
    EXPECT_TRUE(core_.waitForLog(line)) << line;
  }
}

TEST_F(TransModTest, HostReportsAreLoggedWithoutPasswords) {
  errno = 0;
  EXPECT_EQ(api_.setSdkOption("statEmgerQueueSize", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  api_.setSdkOption("statEmgerQueueSize", "queSize::12");
  api_.setSdkOption("statHttpAndPcdnBusy", "bothBusy=1");
  api_.setSdkOption("stopTaskStat", "url::http://me:secret@origin/f|stopReason::bored");
  EXPECT_TRUE(core_.waitForLog("statEmgerQueueSize 12"));
  EXPECT_TRUE(core_.waitForLog("statHttpAndPcdnBusy 0"));
  EXPECT_TRUE(core_.waitForLog("stopReason bored resId 4a0a19218e082a343a1b17e5333409af9d98f0f5 url http://me:***@"));
}

TEST_F(TransModTest, AUrlThatStandsInForTheFileNameIsLoggedWithoutItsPassword) {
  const test::HeldMainThread held;
  const TaskDescription task{.url = "http://me:secret@origin/dir/", .rangeStart = 0, .rangeEnd = 9};
  api_.startTask(std::make_shared<TaskDescription>(task), &host_);
  EXPECT_TRUE(core_.waitForLog("fileName:http://me:***@origin/dir/ "));
}

TEST_F(TransModTest, StatisticsAndConfigurationNeedNoEngineLock) {
  const EngineGuard guard(engineLock());
  std::thread([] {
    TransMod::addGlobalStat(GlobalStat::kStopCalls, 3);
    TransMod::addTaskStat(1, TaskStat::kTasksStopped, 1);
    EXPECT_EQ(TransMod::getIntConfig(ConfigKey::kVerifyMinFileSize, 1), 131072U);
    EXPECT_EQ(TransMod::getIntConfig(ConfigKey::kMaxTasks, 1), 1U);
    EXPECT_FALSE(TransMod::getBoolConfig(ConfigKey::kVerifyPieceSum, true));
  }).join();
  EXPECT_EQ(core_->getStatsRegistry().current().counter(GlobalStat::kStopCalls), 3U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
