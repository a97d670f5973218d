#include "stats/total_stats_mgr.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

class TotalStatsMgrTest : public testing::Test {
 protected:
  /// Opens and closes `count` records, and answers how many were kept.
  uint32_t closeFlows(uint32_t count) {
    uint32_t kept = 0;
    for (uint32_t taskId = 0; taskId < count; ++taskId) {
      stats_.addFlowStat(taskId, 1, "r");
      kept += stats_.pushFlowStat(taskId) ? 1 : 0;
      EXPECT_FALSE(stats_.hasFlowStat(taskId));
    }
    return kept;
  }

  ServerConfig config_;
  SdkInfo info_;
  StatsRegistry registry_{config_, info_};
  TotalStatsMgr& stats_ = registry_.current();
};

TEST_F(TotalStatsMgrTest, SettingKeepsTheLatestTheGreatestOrNothing) {
  const std::pair<uint32_t, uint64_t> cases[] = {{24, 4},   {288, 4},  {688, 4},  {336, 10}, {384, 10}, {392, 10},
                                                 {400, 10}, {584, 10}, {608, 10}, {40, 0},   {56, 0},   {144, 0},
                                                 {280, 0},  {296, 0},  {696, 0},  {~0U, 0}};
  for (const auto& [offset, kept] : cases) {
    stats_.setStat(GlobalStat{offset}, 10);
    stats_.setStat(GlobalStat{offset}, 4);
    EXPECT_EQ(stats_.counter(GlobalStat{offset}), kept) << offset;
  }

  stats_.onTaskAdd("r");
  for (const TaskStat key : {TaskStat::kMaxTaskSpeed, TaskStat::kMinTaskSpeed, TaskStat::kRequestedBytes}) {
    for (const uint64_t value : {7U, 9U, 8U}) stats_.setTaskStat("r", key, value);
  }
  EXPECT_EQ(stats_.counter(TaskStat::kMaxTaskSpeed), 9U);
  EXPECT_EQ(stats_.counter(TaskStat::kMinTaskSpeed), 7U);
  EXPECT_EQ(stats_.counter(TaskStat::kRequestedBytes), 8U);
}

TEST_F(TotalStatsMgrTest, AResourceCountsOnlyWhileOneOfItsTasksLives) {
  const auto countOne = [this] {
    stats_.addTaskStat("r", TaskStat::kHttpBytes, 1);
    return stats_.counter(TaskStat::kHttpBytes);
  };
  stats_.onTaskRemove("r");
  stats_.onTaskAdd("other");
  EXPECT_EQ(countOne(), 0U);
  stats_.onTaskAdd("r");
  stats_.onTaskAdd("r");
  stats_.onTaskRemove("r");
  EXPECT_EQ(countOne(), 1U);
  stats_.onTaskRemove("r");
  EXPECT_EQ(countOne(), 1U);
}

TEST_F(TotalStatsMgrTest, StopReasonsAreMatchedExactly) {
  for (const char* reason : {"userDrag", "UserDrag", ""}) stats_.stopTaskReasonStatInc(reason);
  EXPECT_EQ(stats_.counter(GlobalStat::kStopUserDrag), 1U);
  EXPECT_EQ(stats_.counter(GlobalStat::kStopUnknown), 2U);
}

TEST_F(TotalStatsMgrTest, ATaskCountsOnceForEachOfItsBillingIds) {
  stats_.onTaskAdd("r");
  for (const uint64_t billId : {registry_.getBillId(), uint64_t{7}}) {
    const TaskCounters counters = registry_.forTask(billId, "r");
    counters.add(GlobalStat::kHttpRecvBytes, 100);
    counters.countError(0x10008);
  }
  EXPECT_EQ(stats_.counter(GlobalStat::kHttpRecvBytes), 200U);
  EXPECT_EQ(stats_.errorCount(0x10008), 2U);
  EXPECT_EQ(stats_.counter(TaskStat::kErrorCode), 0U);
  EXPECT_EQ(registry_.getStatsMgrByBillId(7).counter(GlobalStat::kHttpRecvBytes), 100U);
}

TEST_F(TotalStatsMgrTest, AnIdlePeriodIsExtendedAndABusyOneStartsAfresh) {
  stats_.onTaskAdd("r");
  stats_.addStat(GlobalStat::kPeerLeaves, 3);
  EXPECT_FALSE(stats_.takePeriod());

  stats_.setTaskStat("r", TaskStat::kMinTaskSpeed, 7);
  stats_.addTaskStat("r", TaskStat::kErrorCode, 5);
  stats_.addTaskStat("r", TaskStat::kEdgeBytes, uint64_t{1} << 32);
  const auto period = stats_.takePeriod();
  ASSERT_TRUE(period);
  EXPECT_EQ(period->global[GlobalStat::kPeerLeaves], 3U);
  EXPECT_EQ(stats_.counter(GlobalStat::kPeerLeaves), 0U);
  EXPECT_EQ(stats_.counter(TaskStat::kMinTaskSpeed), UINT64_MAX);
  EXPECT_EQ(stats_.errorCount(5), 0U);

  EXPECT_FALSE(stats_.takePeriod());
  config_.SetConfig(ConfigKey::kSkipIdleReports, 0);
  EXPECT_TRUE(stats_.takePeriod());
}

TEST_F(TotalStatsMgrTest, NoCountIsLostBetweenPeriods) {
  constexpr uint64_t kCounts = 20000;
  config_.SetConfig(ConfigKey::kSkipIdleReports, 0);
  std::thread counter([this] {
    for (uint64_t i = 0; i < kCounts; ++i) stats_.addStat(GlobalStat::kStartCalls, 1);
  });
  uint64_t reported = 0;
  for (int i = 0; i < 200; ++i) reported += stats_.takePeriod()->global[GlobalStat::kStartCalls];
  counter.join();
  EXPECT_EQ(reported + stats_.counter(GlobalStat::kStartCalls), kCounts);
}

TEST_F(TotalStatsMgrTest, AFlowRecordIsWrittenOnlyWhileItIsOpen) {
  EXPECT_FALSE(stats_.setFlow(5, FlowField::kStopReason, "early"));
  EXPECT_TRUE(stats_.addFlowStat(5, 0x100000009, "first"));
  EXPECT_FALSE(stats_.addFlowStat(5, 1, "second"));
  EXPECT_EQ(stats_.flowText(5, FlowField::kResId), "first");
  EXPECT_EQ(stats_.flowText(5, FlowField::kBillId), "9");

  EXPECT_TRUE(stats_.eraseFlowStat(5));
  EXPECT_FALSE(stats_.addFlow(5, FlowField::kHttpCompBytes, 1));
  EXPECT_FALSE(stats_.pushFlowStat(5));
}

TEST_F(TotalStatsMgrTest, FlowRecordsAreSampledIntoABoundedQueue) {
  config_.SetConfig(ConfigKey::kFlowSamplePerMille, 0);
  EXPECT_EQ(closeFlows(5000), 0U);
  config_.SetConfig(ConfigKey::kFlowSamplePerMille, 1000);
  EXPECT_EQ(closeFlows(21), 20U);
  config_.SetConfig(ConfigKey::kFlowQueueLimit, -1);
  EXPECT_EQ(closeFlows(2000), 980U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
