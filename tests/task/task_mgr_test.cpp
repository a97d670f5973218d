/*
 * Checks what the manager does for its tasks as a group: the limit on their number, the refusal of
 * duplicates, the cleanup after a deletion, the statistics of a failure and the polling of the
 * network state. Each test acts through the rig's helpers and then compares the host's record with
 * the getters of the manager, cache, channels and statistics.
 */
#include <gmock/gmock.h>

#include "task/task_rig.h"

namespace kelt_pcdn::main_access {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using TaskMgrTest = TaskRig;

TEST_F(TaskMgrTest, RefusesTheTaskAboveTheLimitUntilOneLeaves) {
  run([&] {
    // request() makes a new description each time, so 500 tasks for one URL and range are no
    // duplicates. They get the ids 1 to 500, which is why the deletion below can name task 1.
    for (int i = 0; i < 500; ++i) mgr_->addTask(request(0, 99));
  });
  const uint32_t refused = add(0, 99);
  EXPECT_THAT(heard(refused).errors, ElementsAre(0x10003));
  EXPECT_FALSE(isAlive(refused));
  EXPECT_EQ(stats().counter(GlobalStat::kMaxTasks), 500U);

  run([&] { mgr_->deleteTask(1, "onStop"); });
  const uint32_t admitted = add(0, 99);
  EXPECT_EQ(task(admitted).state(), BaseTask::State::kDownloading);
  EXPECT_THAT(heard(1).errors, IsEmpty());
}

TEST_F(TaskMgrTest, OnlyTheSameDescriptionIsADuplicate) {
  TaskReqInfo first = request(0, 99);
  add(first);
  EXPECT_TRUE(isAlive(add(0, 99)));

  // The copy passed to add still points to the first description. The new id keeps the refusal
  // apart from the first task in the host's record.
  first.taskId = 77;
  add(first);
  EXPECT_THAT(heard(77).errors, ElementsAre(0x10001));
  EXPECT_FALSE(isAlive(77));
}

TEST_F(TaskMgrTest, ADeletedTaskLeavesNothingBehind) {
  const uint32_t id = add(0, 99999);
  const uint32_t other = add(request(0, 99, "http://cdn.test/other"));
  const auto channel = channels_->GetResChannel(task(id).description().resId);
  run([&] {
    task(other).setRealLinkNum(2);
    // A new number replaces the task's old one: the total is 2 + 3 = 5, not 10, and falls to 2
    // when this task goes.
    task(id).setRealLinkNum(5);
    task(id).setRealLinkNum(3);
  });
  EXPECT_EQ(mgr_->GetRealP2pLinkNum(false), 5U);
  EXPECT_EQ(mgr_->GetRealP2pLinkNum(true), 0U);
  EXPECT_TRUE(channel->IsInUse());

  run([&] {
    // Both calls share one step, so what the failure posts to the engine thread cannot run before
    // the deletion. In two steps the error would reach the host.
    task(id).OnRangeFailed(eDownloaderType::kPcdnNode, 2008, 0, 9, 0);
    mgr_->deleteTask(id, "userDrag");
  });
  EXPECT_THAT(heard(id).errors, IsEmpty()) << "the failure was still on its way";
  EXPECT_EQ(mgr_->GetRealP2pLinkNum(false), 2U);
  EXPECT_FALSE(channel->IsInUse());
  EXPECT_FALSE(stats().hasFlowStat(id));
  EXPECT_EQ(cache_->GetRandomOffset(id), UINT32_MAX);
}

TEST_F(TaskMgrTest, AFailedTasksFlowRecordTellsItsStory) {
  // A rate of 1000 per mille samples every flow, so the record looked up below is sure to exist.
  push(ConfigKey::kFlowSamplePerMille, 1000);
  const uint32_t id = add(10, 99999);
  deliver(id, 10, 100);
  tick(3);
  run([&] {
    task(id).pcdnStats().add(PeerCounter::kNoPeerCnt, 2);
    task(id).OnRangeFailed(eDownloaderType::kPcdnNode, 2006, 10, 99, 0);
  });
  EXPECT_EQ(stats().counter(TaskStat::kTasksFailed), 1U);
  EXPECT_EQ(stats().errorCount(0x42000 | 2006), 1U);

  const std::optional<StatsPeriod> period = stats().takePeriod();
  ASSERT_TRUE(period && period->flows.size() == 1);
  const FlowKeyStat& flow = period->flows.front();
  EXPECT_EQ(flow.number(FlowField::kTskErrCode), 0x42000U | 2006);
  EXPECT_EQ(flow.number(FlowField::kTskRStart), 10U);
  // Three ticks of 50 ms; the delivery itself takes no time on the frozen clock.
  EXPECT_EQ(flow.number(FlowField::kTskCost), 150U);
  EXPECT_EQ(flow.text(FlowField::kPcdnInfo),
            "CacheSizeB:0@PS1@DownTimeoCnt:0@PS1@DowningTskCnt:0@PS1@NoDataCnt:0@PS1@NoFileCnt:0@PS1@NoPeerCnt:2@PS1@"
            "PrepTskCnt:0@PS1@PunchedCnt:0@PS1@QryCnt:0@PS1@RanNoBWCnt:0@PS1@RanTimeoCnt:0@PS1@RateLimitCnt:0@PS1@"
            "RecvTimeoCnt:0@PS1@SuccCnt:0");
}

TEST_F(TaskMgrTest, PollsTheNetworkStateOnceASecondWhileThereAreTasks) {
  // 42 ticks are 2100 ms. That stretch gives no poll without a task and two with one.
  tick(21 * 2);
  EXPECT_EQ(host_.netStatePolls, 0);
  add(0, 99);
  tick(21 * 2);
  EXPECT_EQ(host_.netStatePolls, 2);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
