#include <gmock/gmock.h>

#include "task/entries/packet_data_para.h"
#include "task/task_rig.h"
#include "testnet/content.h"

namespace kelt_pcdn::main_access {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;
using testing::StartsWith;

class BaseTaskTest : public TaskRig {
 protected:
  void rangeDone(uint32_t id) {
    run([&] { task(id).OnRangeComplete(eDownloaderType::kPcdnNode, 0, 0); });
  }
  void timeOutAfterOneSecond() {
    push(ConfigKey::kNoDataTimeoutMs, 1000);
    push(ConfigKey::kNoDataTimeoutTicks, 20);
  }
};

TEST_F(BaseTaskTest, CompletesOnceAndOnlyWhenEveryBlockIsOut) {
  const uint32_t id = add(100, 70000);
  deliver(id, 65536, 70001 - 65536);
  deliver(id, 100, 32768 - 100);
  rangeDone(id);
  EXPECT_THAT(heard(id).completions, IsEmpty());

  deliver(id, 32768, 32768);
  deliver(id, 32768, 10);  // late, and no error
  run([&] {
    task(id).OnRangeComplete(eDownloaderType::kPcdnNode, 0, 0);
    task(id).OnRangeComplete(eDownloaderType::kPcdnNode, 0, 0);
  });
  const Heard host = heard(id);
  EXPECT_THAT(host.completions, ElementsAre(StartsWith("cdnLen=0&p2pLen=69911&")));
  EXPECT_THAT(host.errors, IsEmpty());
  EXPECT_THAT(host.blocks, ElementsAre(Key(100), Key(32768), Key(65536)));
  for (const auto& [offset, bytes] : host.blocks) EXPECT_TRUE(testnet::Content("movie.mp4").matches(offset, bytes));
  EXPECT_FALSE(isAlive(id));

  EXPECT_EQ(stats().counter(TaskStat::kTasksCompleted), 1U);
  EXPECT_EQ(stats().counter(TaskStat::kEdgeBytes), 69911U);
  EXPECT_EQ(stats().counter(TaskStat::kLatePeerBytes), 10U);
  EXPECT_EQ(stats().counter(TaskStat::kPostedEdgeBytes), 69901U);
  EXPECT_EQ(stats().counter(TaskStat::kUrgentCompletedBytes), 69901U);
}

TEST_F(BaseTaskTest, CompletesEvenIfItsLastTransferWasStoppedBeforeItReported) {
  const uint32_t id = add(0, 99);
  deliver(id, 0, 100);
  tick(20);
  EXPECT_EQ(heard(id).completions.size(), 1U);
  EXPECT_FALSE(isAlive(id));
}

TEST_F(BaseTaskTest, AFailedRangeEndsTheTaskWithTheClassOfItsEntry) {
  const std::pair<eDownloaderType, uint32_t> cases[] = {
      {eDownloaderType::kHttp, 0x21194},     {eDownloaderType::kDr, 0x21194},
      {eDownloaderType::kSeed, 0x23194},     {eDownloaderType::kP2pNode, 0x41194},
      {eDownloaderType::kPcdnNode, 0x42194}, {eDownloaderType::kPcdnNodeAlt, 0x42194},
  };
  for (const auto& c : cases) {
    const uint32_t id = add(0, 99);
    run([&] { task(id).OnRangeFailed(c.first, 0x70000 | 404, 0, 99, 0); });
    EXPECT_THAT(heard(id).errors, ElementsAre(c.second));
    EXPECT_FALSE(isAlive(id));
  }
}

TEST_F(BaseTaskTest, ATlsErrorIsReportedAndTheTaskStays) {
  const uint32_t id = add(0, 99);
  run([&] {
    for (const int code : {0, 2, -9, -8}) task(id).OnTlsError(code);
  });
  EXPECT_THAT(heard(id).errors, ElementsAre(0x22008));
  EXPECT_TRUE(isAlive(id));
}

TEST_F(BaseTaskTest, AWriteThatTheCacheRefusesEndsTheTask) {
  const uint32_t id = add(0, 99999);
  deliver(id, 0, 32768);
  deliver(id, 0, 32768);
  EXPECT_THAT(heard(id).errors, ElementsAre(0x1006A));
}

TEST_F(BaseTaskTest, TellsTheSizeOnceAndFailsWhenItChanges) {
  const uint32_t id = add(0, 99);
  const uint32_t unrelated = add(request(0, 99, "http://cdn.test/other"));
  trackerTellsSize(id, 5000);
  run([&] { task(id).OnFileSize(5000); });
  EXPECT_THAT(heard(id).fileSizes, ElementsAre(5000));
  EXPECT_THAT(heard(id).cacheOffsets, ElementsAre(0));
  EXPECT_THAT(heard(unrelated).fileSizes, IsEmpty());

  trackerTellsSize(id, 5001);
  EXPECT_THAT(heard(id).errors, ElementsAre(0x21000 | 2009));
}

// Two sizes mean two versions of the resource, whichever source told which, and whenever.
TEST_F(BaseTaskTest, ASecondSizeEndsTheTaskAndNothingFollowsIt) {
  const uint32_t bounded = add(0, 32767);
  trackerTellsSize(bounded, 5000000);
  const uint32_t open = add(0, kOpenEnd);
  run([&] { task(open).OnFileSize(5000); });  // the origin's word, after the tracker's for another task
  EXPECT_THAT(heard(open).errors, ElementsAre(0x21000 | 2009));
  EXPECT_THAT(heard(open).fileSizes, IsEmpty());

  run([&] {
    channels_->GetResChannel(task(bounded).description().resId)->TryUpdateFileSize(6000000);
    cache_->GenSubCache(bounded, UINT32_MAX);
    const std::string bytes = testnet::Content("movie.mp4").bytes(0, 32768);
    const PacketDataPara packet{.offset = 0, .data = bytes, .recvType = PacketRecvType::kPcdn};
    task(bounded).OnRangeData(eDownloaderType::kPcdnNode, packet, kNoSubCache);
  });
  EXPECT_THAT(heard(bounded).errors, ElementsAre(0x21000 | 2009));
  EXPECT_THAT(heard(bounded).blocks, IsEmpty());
  EXPECT_THAT(heard(bounded).completions, IsEmpty());
}

// Peers would refuse the bytes behind the end, and each refusal would cost every task of the resource that peer.
TEST_F(BaseTaskTest, ARangeThatLeavesTheFileFailsWheneverTheSizeIsLearnt) {
  const uint32_t startsBeyond = add(5000, 5999);
  const uint32_t endsBeyond = add(4999, 5000);
  const uint32_t fits = add(0, 4999);
  trackerTellsSize(fits, 5000);
  EXPECT_THAT(heard(startsBeyond).errors, ElementsAre(0x21000 | 2001));
  EXPECT_THAT(heard(endsBeyond).errors, ElementsAre(0x21000 | 2001));
  EXPECT_TRUE(isAlive(fits));

  EXPECT_THAT(heard(add(5000, 5999)).errors, ElementsAre(0x21000 | 2001));
  EXPECT_THAT(heard(add(0, 5000)).errors, ElementsAre(0x21000 | 2001));
  EXPECT_TRUE(isAlive(add(4999, 4999)));
}

TEST_F(BaseTaskTest, OnlyACompletedBlockPutsOffTheDataTimeout) {
  timeOutAfterOneSecond();
  const uint32_t id = add(0, 99999);
  tick(20);
  deliver(id, 0, 32768);
  tick(10);
  deliver(id, 32768, 1024);
  tick(10);
  EXPECT_TRUE(isAlive(id));
  tick();
  EXPECT_THAT(heard(id).errors, ElementsAre(0x10008));
}

TEST_F(BaseTaskTest, TheDataTimeoutNeedsTicksAsWellAsTime) {
  timeOutAfterOneSecond();
  push(ConfigKey::kNoDataAltErrorCode, 1);
  const uint32_t id = add(0, 99);
  clock_.advance(60000);
  tick(19);
  EXPECT_TRUE(isAlive(id));
  tick();
  EXPECT_THAT(heard(id).errors, ElementsAre(0x10009));
}

TEST_F(BaseTaskTest, AnotherTasksDataCountsUnlessAccountingIsSeparate) {
  timeOutAfterOneSecond();
  const uint32_t busy = add(0, 999999);
  const uint32_t starved = add(0, 99);
  const auto keepBusy = [&](uint64_t firstBlock) {
    for (uint64_t block = firstBlock; block < firstBlock + 3; ++block) {
      deliver(busy, block * kBlockSize, kBlockSize);
      tick(10);
    }
  };
  keepBusy(0);
  EXPECT_TRUE(isAlive(starved));
  push(ConfigKey::kSharedTaskAccounting, 0);
  keepBusy(3);
  EXPECT_THAT(heard(starved).errors, ElementsAre(0x10008));
  EXPECT_TRUE(isAlive(busy));
}

TEST_F(BaseTaskTest, TheTimeoutStillWorksAfterAMonthWithoutTasks) {
  timeOutAfterOneSecond();
  clock_.advance(uint64_t{30} * 24 * 3600 * 1000);
  tick();
  const uint32_t id = add(0, 99);
  tick(21);
  EXPECT_THAT(heard(id).errors, ElementsAre(0x10008));
}

TEST_F(BaseTaskTest, AHeldBackTaskStartsNothingAndDoesNotTimeOut) {
  push(ConfigKey::kServerPeerSwitch, 1);
  push(ConfigKey::kNoDataTimeoutMs, 1500);
  push(ConfigKey::kNoDataTimeoutTicks, 30);
  const auto rangesStarted = [&](uint32_t id) {
    return thread_.call([&] { return task(id).pcdnStats().get(PeerCounter::kPrepTskCnt); });
  };
  host_.paused = true;
  const uint32_t id = add(0, 99);
  tick(60);
  ASSERT_TRUE(isAlive(id));
  EXPECT_EQ(rangesStarted(id), 0U);
  EXPECT_EQ(stats().counter(GlobalStat::kDownloadsHeldBack), 4U);

  host_.paused = false;
  callbacker_->wakeUp();
  run([] {});  // until the host has had what was held back
  // A limit of 0 would hold back every task for good; it counts as 1, which an empty queue is below.
  push(ConfigKey::kCallbackBacklogLimit, 0);
  run([&] { mgr_->TriggerDownload(); });
  EXPECT_EQ(rangesStarted(id), 1U);
}

TEST_F(BaseTaskTest, ReportsProgressAtOnceAndThenAfterEachInterval) {
  const uint32_t id = add(0, 99999);
  tick();
  run([&] { mgr_->setNotifyProgress(id, 100); });
  tick();
  deliver(id, 0, 40000);
  tick(2);
  EXPECT_THAT(heard(id).progress, ElementsAre(0));
  tick();
  EXPECT_THAT(heard(id).progress, ElementsAre(0, 40000));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
