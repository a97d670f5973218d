#include "engine/api/pcdn_res_sdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

#include "engine/callbacker.h"
#include "engine/recording_callback.h"
#include "engine/state/sdk_info.h"
#include "platform/thread.h"
#include "support/host_setup.h"
#include "support/running_core.h"

namespace kelt_pcdn::main_access {
namespace {

using Lines = test::Journal::Lines;

constexpr uint64_t kRefused = orvane_pcdn::kInvalidTaskId;

// Where a host finds the operation. Under the Itanium C++ ABI a pointer to a virtual member holds 1 plus the byte
// offset of its entry, and the destructor takes the first two entries.
template <typename Member>
size_t slotOf(Member member) {
  ptrdiff_t entry = 0;
  std::memcpy(&entry, &member, sizeof entry);
  return static_cast<size_t>(entry - 1) / sizeof(void*) - 1;
}

TEST(DownEngine, TheOperationsKeepTheirPlacesInTheTable) {
  using orvane_pcdn::IDownEngine;
  const size_t slots[] = {
      slotOf(&IDownEngine::InitDownEngine), slotOf(&IDownEngine::Reserved2),  slotOf(&IDownEngine::SetCallbacks),
      slotOf(&IDownEngine::UnitDownEngine), slotOf(&IDownEngine::StartTask),  slotOf(&IDownEngine::StopTask),
      slotOf(&IDownEngine::StopAllTasks),   slotOf(&IDownEngine::Pause),      slotOf(&IDownEngine::Resume),
      slotOf(&IDownEngine::GetShareRatio),  slotOf(&IDownEngine::GetSpeed),   slotOf(&IDownEngine::GetLastErrorCode),
      slotOf(&IDownEngine::SetEnableP2P),   slotOf(&IDownEngine::Reserved14), slotOf(&IDownEngine::Reserved15),
  };
  for (size_t slot = 1; slot <= std::size(slots); ++slot) EXPECT_EQ(slots[slot - 1], slot);
}

// Plays the host on one side and, through the callback queue, the tasks on the other. Tasks are started on a held
// "pcdn_main", so the only events are those that a test queues.
class PcdnResSdkTest : public testing::Test {
 protected:
  PcdnResSdkTest() {
    test::pointServersAt(testnet::ownIpText(254));
    const HostCallbacks callbacks{
        .onHeaders = [](const char* text, void* self) { note(self, text); },
        .onData = [](uint64_t id, const char* data, uint64_t offset, uint64_t length,
                     void* self) { note(self, formatText("%u %s@%u", id, std::string_view(data, length), offset)); },
        .onError = [](uint64_t id, uint32_t code, void* self) { note(self, formatText("%u error %x", id, code)); },
        .onComplete = [](uint64_t id, void* self) { note(self, formatText("%u complete", id)); },
        .getNetState = [] { return 1; },
        .onReport = [](const char* text, void* self) { note(self, text); },
    };
    engine_.setHostContext(&host_);
    engine_.SetCallbacks(&callbacks);
  }
  ~PcdnResSdkTest() override {
    held_.reset();
    engine_.prepareForDeletion();
  }

  static void note(void* journal, const std::string& line) { static_cast<test::Journal*>(journal)->add(line); }
  static Callbacker& tasks() { return TransMgr::instance()->getCallbacker(); }

  void init() {
    ASSERT_TRUE(engine_.InitDownEngine(&param_));
    held_.emplace();
  }
  uint64_t start() { return engine_.StartTask("http://origin/file", 0, 99, &host_); }
  bool unit() {
    engine_.StopAllTasks();
    held_.reset();
    return engine_.UnitDownEngine();
  }

  test::TempDir dir_;
  HostInitParam param_ = test::hostInitParam(dir_.path());
  test::Journal host_;
  PcdnResSdk engine_;
  std::optional<test::HeldMainThread> held_;
};

TEST_F(PcdnResSdkTest, OneUnitUndoesAnyNumberOfInitsAndCallsOutsideThemFail) {
  const auto expectInactive = [&] {
    EXPECT_EQ(TransMgr::instance(), nullptr);
    EXPECT_EQ(start(), kRefused);
    EXPECT_FALSE(engine_.StopTask(1) || engine_.StopAllTasks() || engine_.Pause() || engine_.Resume());
    engine_.SetEnableP2P(true);
  };
  expectInactive();
  init();
  EXPECT_TRUE(engine_.InitDownEngine(&param_));
  EXPECT_EQ(start(), 1U);
  EXPECT_TRUE(unit());
  expectInactive();
  EXPECT_EQ(host_.lines(), Lines{"p2pSharedRatio=0,pcdnSharedRatio=0"});

  init();
  EXPECT_EQ(start(), 2U);
  tasks().onComplete(1, "");  // the new core numbers from 1 again
  EXPECT_EQ(host_.waitFor(2).back(), "2 complete");
}

TEST_F(PcdnResSdkTest, BadInputIsRefusedAndUsesUpNoId) {
  EXPECT_FALSE(engine_.InitDownEngine(nullptr));
  EXPECT_FALSE(engine_.SetCallbacks(nullptr));
  std::fill(std::begin(param_.workDir), std::end(param_.workDir), 'x');
  EXPECT_FALSE(engine_.InitDownEngine(&param_));

  test::writeFile(dir_ / "file", "");
  param_ = test::hostInitParam(dir_ / "file/cannot/be/made");
  init();
  EXPECT_EQ(engine_.StartTask(nullptr, 0, 1, nullptr), kRefused);
  EXPECT_EQ(engine_.StartTask("", 0, 1, nullptr), kRefused);
  EXPECT_EQ(engine_.StartTask("http://origin/file", 100, 50, nullptr), kRefused);
  EXPECT_TRUE(engine_.StopTask(77));
  EXPECT_EQ(start(), 1U);
}

TEST_F(PcdnResSdkTest, ARefusedThreadFailsTheInitWhichCanBeRepeated) {
  // The first thread is the log's, which the engine can do without.
  for (int allowed = 1; allowed <= 5; ++allowed) {
    platform::Thread::refuseAfter(allowed);
    EXPECT_FALSE(engine_.InitDownEngine(&param_)) << allowed;
    EXPECT_EQ(TransMgr::instance(), nullptr);
    EXPECT_EQ(start(), kRefused);
  }
  init();
  EXPECT_EQ(start(), 1U);
}

TEST_F(PcdnResSdkTest, EventsReachTheHostAndAddUpToTheShareReport) {
  init();
  start();
  start();  // the same file and range: a task of its own
  EXPECT_EQ(engine_.GetShareRatio(), 0);
  tasks().onHeaders(1, {{"b", "2"}, {"a", "1"}});
  tasks().onData(1, 8, "aaaa", DataSource::kClientPeer);
  tasks().onData(2, 0, "bb", DataSource::kEdgeNode);
  tasks().onData(1, 0, "cc", DataSource::kHttp);
  tasks().onError(2, 0x10008, "");
  tasks().onComplete(1, "");
  EXPECT_EQ(host_.waitFor(6), (Lines{"a:'1'&b:'2'", "1 aaaa@8", "2 bb@0", "1 cc@0", "2 error 20003", "1 complete"}));
  EXPECT_EQ(engine_.GetShareRatio(), 0.75F);
  EXPECT_EQ(engine_.GetLastErrorCode(), 0x10008);

  unit();
  EXPECT_EQ(host_.lines().back(), "p2pSharedRatio=5000,pcdnSharedRatio=2500");
  EXPECT_EQ(engine_.GetShareRatio(), 0);
  EXPECT_EQ(engine_.GetLastErrorCode(), 0);
}

TEST_F(PcdnResSdkTest, ACallbackMayStopAndStartTasksButNotTheEngine) {
  host_.onLine = [&](const std::string& line) {
    EXPECT_FALSE(engine_.UnitDownEngine() || engine_.InitDownEngine(&param_) || engine_.prepareForDeletion());
    engine_.StopTask(line == "1 a@0" ? 1 : 2);
    EXPECT_EQ(start() == kRefused, line.starts_with("p2pSharedRatio")) << line;
  };
  init();
  start();
  start();
  tasks().onData(1, 0, "a", DataSource::kEdgeNode);
  tasks().onData(1, 1, "b", DataSource::kEdgeNode);
  tasks().onError(2, 0x10005, "");
  tasks().onComplete(3, "");
  EXPECT_EQ(host_.waitFor(3), (Lines{"1 a@0", "2 error 10005", "3 complete"}));
  EXPECT_TRUE(unit());
  EXPECT_EQ(host_.lines().size(), 4U);
}

TEST_F(PcdnResSdkTest, APauseHoldsEventsBackAndAStopMeanwhileDiscardsThem) {
  init();
  start();
  start();
  EXPECT_TRUE(engine_.Pause());
  tasks().onData(1, 0, "a", DataSource::kEdgeNode);
  tasks().onData(2, 0, "b", DataSource::kEdgeNode);
  engine_.StopTask(1);
  EXPECT_TRUE(engine_.Resume());
  EXPECT_EQ(host_.waitFor(1), Lines{"2 b@0"});
}

TEST_F(PcdnResSdkTest, AHostsCallGetsInBetweenTheCallbacksOfAnEndlessBacklog) {
  host_.onLine = [&](const std::string& line) {
    if (line == "1 a@0") tasks().onData(1, 0, "a", DataSource::kEdgeNode);
  };
  init();
  start();
  tasks().onData(1, 0, "a", DataSource::kEdgeNode);
  host_.waitFor(100);
  EXPECT_TRUE(engine_.StopTask(1));
  const size_t delivered = host_.lines().size();
  ASSERT_TRUE(test::waitUntil([] { return tasks().getQueueLen() == 0; }));
  EXPECT_EQ(host_.lines().size(), delivered);
}

TEST_F(PcdnResSdkTest, UnitWaitsForTheCallbackInProgressAndDropsTheRest) {
  std::atomic<bool> entered = false;
  host_.onLine = [&](const std::string& line) {
    if (line != "1 a@0") return;
    entered = true;
    EXPECT_TRUE(test::waitUntil([&] { return !engine_.Resume(); }));  // until the uninitialisation has begun
    EXPECT_FALSE(engine_.UnitDownEngine());
  };
  init();
  start();
  tasks().onData(1, 0, "a", DataSource::kEdgeNode);
  tasks().onComplete(1, "");
  ASSERT_TRUE(test::waitUntil([&] { return entered.load(); }));
  held_.reset();
  EXPECT_TRUE(engine_.UnitDownEngine());
  EXPECT_EQ(host_.lines(), (Lines{"1 a@0", "p2pSharedRatio=0,pcdnSharedRatio=10000"}));
}

TEST_F(PcdnResSdkTest, ThePolledNetworkStateReachesTheCore) {
  init();
  start();
  tasks().onGetNetState(1);
  ASSERT_TRUE(test::waitUntil([] { return tasks().getQueueLen() == 0; }));
  held_.reset();
  EXPECT_TRUE(
      test::waitUntil([] { return TransMgr::instance()->getSdkInfo().getNetworkType() == PcdnNetworkState::kMobile; }));
}

TEST_F(PcdnResSdkTest, OnlyAFileAboveTheThresholdGetsAVerificationList) {
  init();
  engine_.StartTask("http://origin/small", 0, 99, &host_);
  engine_.StartTask("http://origin/large?x", 0, 99, &host_);
  tasks().onFileSize(1, 131072);
  tasks().onFileSize(2, 131073);
  tasks().onComplete(2, "");
  host_.waitFor(1);
  unit();
  const std::string log = test::readFile(dir_ / "zuk-pcdnvodsdk.txt.wlog");
  EXPECT_NE(log.find("find new filename: large,"), std::string::npos);
  EXPECT_EQ(log.find("find new filename: small"), std::string::npos);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
