/*
 * Puts a task through size, option, peer and timeout events and reads the outcome from what the
 * recording host heard, from the task's counters or from the captured peer requests. Most tests
 * let the rig's manager make the task; the last one builds its own, because it needs a hold on the
 * HTTP entry. The rig's clock is frozen, so time passes by ticks of 50 ms or by explicit advances,
 * and the numbers of ticks below are exact.
 */
#include "task/orvane_task_base.h"

#include <gmock/gmock.h>

#include "task/entries/limit_http_entry.h"
#include "task/entries/packet_data_para.h"
#include "task/task_rig.h"

namespace kelt_pcdn::main_access {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint64_t kMiB = 1 << 20;

class OrvaneTaskTest : public TaskRig {
 protected:
  uint32_t addWithBizId(const std::string& bizId, uint64_t first, uint64_t last,
                        const std::string& url = "http://cdn.test/movie.mp4") {
    const TaskReqInfo wanted = request(first, last, url);
    // The description hangs on a pointer, so the const request still lets its options be written.
    // That has to happen before add hands the request to the manager.
    wanted.description->options[kBizIdOption] = bizId;
    return add(wanted);
  }
};

TEST_F(OrvaneTaskTest, OnlyAResourceTaskOverPlainHttpBeginsInTheMiddle) {
  // The request starts at 5 MiB, so an answer of 5 MiB means that the start was kept and 10 MiB
  // that the task moved on. The id is compared with its case: APK_TASK moves like res_task, while
  // apk_task stays.
  const struct {
    const char* bizId;
    const char* url;
    uint64_t offset;
  } cases[] = {
      {"res_task", "http://cdn.test/a", 10 * kMiB},           {"APK_TASK", "http://cdn.test/b", 10 * kMiB},
      {"res_task", "https://cdn.test/c", 5 * kMiB},           {"apk_task", "http://cdn.test/d", 5 * kMiB},
      {"apk_task_breakpoint", "http://cdn.test/e", 5 * kMiB},
  };
  for (const auto& c : cases) {
    const uint32_t id = addWithBizId(c.bizId, 5 * kMiB, 105 * kMiB, c.url);
    EXPECT_THAT(heard(id).cacheOffsets, IsEmpty()) << "it follows the size";
    trackerTellsSize(id, 200 * kMiB);
    EXPECT_THAT(heard(id).cacheOffsets, ElementsAre(c.offset)) << c.url;
  }
}

TEST_F(OrvaneTaskTest, APackageTaskWaitsForItsOptionEvenIfThatComesBeforeTheSize) {
  // Has to come before the request is made, since request() reads the switch and passes its value
  // into the request.
  push(ConfigKey::kServerPeerSwitch, 1);
  const uint32_t id = addWithBizId("apk_task", 0, kOpenEnd);
  run([&] { mgr_->SetTaskOption(id, 0, 1); });
  trackerTellsSize(id, 1000);
  EXPECT_EQ(task(id).state(), BaseTask::State::kDownloading);
  EXPECT_EQ(task(id).pcdnStats().get(PeerCounter::kPrepTskCnt), 0U);

  // Twenty ticks make one second. The option and the size were both there before it, yet the
  // counter stood at 0, so it is the timer's work that takes up the option.
  tick(20);
  EXPECT_EQ(thread_.call([&] { return task(id).pcdnStats().get(PeerCounter::kPrepTskCnt); }), 1U);
}

TEST_F(OrvaneTaskTest, AsksForPeersAtTheStartAndAgainWhileItHasNone) {
  // The whole test takes 21 ticks, or 1050 ms, so this timeout cannot run out and mix in.
  push(ConfigKey::kEdgeStartTimeoutMs, 60000);
  push(ConfigKey::kServerPeerSwitch, 1);
  // Neither of these may ask for peers. The first is long enough but asks for none, unlike
  // list.JSON below; the second has 100 bytes, within the 131072 that P2pStrategy treats as a
  // short range.
  add(request(0, kMiB, "http://cdn.test/list.json?a=b"));
  add(request(0, 99, "http://cdn.test/short"));
  EXPECT_THAT(fetches_, IsEmpty());
  run([&] {
    mgr_->deleteTask(1, "");
    mgr_->deleteTask(2, "");
  });

  const uint32_t id = add(request(0, kMiB, "http://cdn.test/list.JSON"));
  ASSERT_EQ(fetches_.size(), 1U);
  EXPECT_FALSE(fetches_[0].urgent);
  EXPECT_EQ(fetches_[0].channelInfo.resId, task(id).description().resId);
  EXPECT_EQ(fetches_[0].channelInfo.cacheKey, "list.JSON");

  tick(11);  // the first tick, and half a second later
  // One request came at the start, one at 50 ms and one at 550 ms. With ten ticks the last would
  // be missing.
  ASSERT_EQ(fetches_.size(), 3U);
  EXPECT_TRUE(fetches_[2].urgent);

  // Once the tracker has said no there is nobody to ask, and the next look at the download ends it.
  run([&] { channels_->GetResChannel(task(id).description().resId)->SetDisableQueryPeer(); });
  tick(10);
  EXPECT_EQ(fetches_.size(), 3U);
  ASSERT_FALSE(heard(id).errors.empty());
  EXPECT_EQ(heard(id).errors.front(), 0x42000U | 2006);
}

TEST_F(OrvaneTaskTest, TheRequestsTimeoutEndsTheTaskWhateverItsProgress) {
  const TaskReqInfo hurried = request(0, 99999);
  hurried.description->timeout = 500;
  const uint32_t id = add(hurried);
  // Nine ticks reach 450 ms of the 500 allowed. The block that arrives then is progress, but the
  // tenth tick still ends the task.
  tick(9);
  deliver(id, 0, kBlockSize);
  EXPECT_TRUE(isAlive(id));
  tick();
  ASSERT_TRUE(test::waitUntil([&] { return !heard(id).errors.empty(); }));
  EXPECT_THAT(heard(id).errors, ElementsAre(0x10002));
}

// A kind of task that backs its peers up with HTTP.
class BackedUpTask final : public OrvaneTaskBase {
 public:
  BackedUpTask(const TaskReqInfo& request, TaskMgr& mgr) : OrvaneTaskBase(request, mgr) {
    // Both members of the base share one entry, so http() shows the object that either of them
    // uses.
    resend_entry_ = limit_entry_ = std::make_shared<LimitHttpEntry>(*this, this);
  }
  LimitHttpEntry& http() { return *limit_entry_; }
};

TEST_F(OrvaneTaskTest, HttpBackupTakesOverFailedRangesAndWhatPeersLeaveOfTheTargetSpeed) {
  push(ConfigKey::kHttpLimitByRecvSpeed, 0);
  const TaskReqInfo wanted = request(0, 99999);
  wanted.description->downSpeed = 1000;
  // An optional lets the task be made and destroyed on the engine thread. The reset in the last
  // step must stay, as the task refers to a manager that the rig tears down later.
  std::optional<BackedUpTask> backed;
  const auto receive = [&](uint64_t offset, size_t length, PacketRecvType type) {
    backed->OnRangeData(eDownloaderType::kPcdnNode, {offset, std::string(length, 'x'), type}, 0);
  };
  run([&] {
    backed.emplace(wanted, *mgr_).Start();
    cache_->GenSubCache(wanted.taskId, kMiB);
    backed->OnRangeFailed(eDownloaderType::kPcdnNode, 2007, 0, 65535, 0);
  });
  EXPECT_THAT(heard(wanted.taskId).errors, IsEmpty());

  run([&] {
    // The failed bytes 0 to 65535 no longer count as missing and the host heard no error, so they
    // are spoken for; the tail from 65536 is still open.
    EXPECT_THAT(cache_->GetFirstMissingRanges(wanted.taskId), ElementsAre(CacheRange{65536, 99999}));
    receive(0, 600, PacketRecvType::kPcdn);
    receive(600, 400, PacketRecvType::kHttp);
    clock_.advance(1000);
    // The clock stands still during these calls. The second before them brought 600 bytes from
    // peers and 400 over HTTP, which is just the target of 1000; the next brings 399, and HTTP has
    // to start.
    for (int i = 0; i < 20; ++i) backed->OnTimeout(nowMs());
    EXPECT_FALSE(backed->http().needStartHttp());
    receive(1000, 399, PacketRecvType::kHttp);
    clock_.advance(1000);
    EXPECT_TRUE(backed->http().needStartHttp());
    backed.reset();
  });
}

}  // namespace
}  // namespace kelt_pcdn::main_access
