#include "protocol/messages/transfer_messages.h"
#include "system/system_fixture.h"

namespace test {
namespace {

class BadNetwork : public SystemFixture {
 protected:
  static constexpr uint64_t kLength = 8 * kMiB;

  testnet::EdgeNode& favourite() { return network().edge(0); }
  testnet::EdgeNode& spare() { return network().edge(1); }

  /// Until the engine is in touch with both nodes. It prefers the nearer one.
  void logInAndMeetBothNodes(testnet::Keys keys) {
    spare().adjust([](EdgeKnobs& knobs) { knobs.delayMs = 100; });
    keys[ConfigKey::kPeerPingIntervalMs] = 100;
    logIn(keys);
    ASSERT_EQ(start({0, 0}).outcome(), "complete");
    ASSERT_TRUE(waitUntil([this] { return favourite().counters().pings > 2 && spare().counters().pings > 2; }));
  }
};

TEST_F(BadNetwork, LossReorderingDuplicatesAndHostileFramesChangeNoByte) {
  logIn();
  ASSERT_EQ(start({0, 0}).outcome(), "complete");
  adjustEdges([](EdgeKnobs& knobs) { knobs = {.loss = 0.1, .reorder = 0.2, .duplicate = 0.05, .hostile = true}; });

  for (const Task* task : {&start({100, 100'099}), &start({5 * kGiB, 5 * kGiB + 700'000})}) {
    EXPECT_EQ(task->outcome(), "complete");
  }
  EXPECT_GT(network().edge(0).counters().packetsResent + network().edge(1).counters().packetsResent, 0U);
}

TEST_F(BadNetwork, ANodeBehindANatIsCalledThroughItsServer) {
  constexpr uint8_t kPortRestrictedNat = 5;
  network().addResource("hidden.mp4", kMiB, {0});
  network().tracker().adjust([](auto& knobs) { knobs.files["hidden.mp4"].peers[0].natType = kPortRestrictedNat; });
  network().edge(0).adjust([](EdgeKnobs& knobs) { knobs.onlyAfterPunch = true; });
  logIn();

  EXPECT_EQ(start({.last = kMiB - 1, .name = "hidden.mp4"}).outcome(), "complete");
  EXPECT_GT(network().edge(0).counters().calls, 0U);
}

TEST_F(BadNetwork, AnotherNodeTakesOverFromOneThatDies) {
  favourite().adjust([](EdgeKnobs& knobs) { knobs.silentAfterBytes = 1'000'000; });
  logInAndMeetBothNodes({{ConfigKey::kEdgePacketTimeoutMs, 1000}, {ConfigKey::kEdgeRangeRspTimeoutMs, 3500}});

  EXPECT_EQ(start({0, 3 * kMiB}).outcome(), "complete");
  EXPECT_GE(favourite().counters().bytesServed, 1'000'000U);
}

TEST_F(BadNetwork, AnotherNodeTakesOverFromOneThatRefuses) {
  logInAndMeetBothNodes({{ConfigKey::kCallbackBacklogLimit, 64}});  // Or all might be there before the first callback.
  const auto refuse = [this](uint64_t) {
    favourite().adjust(
        [](EdgeKnobs& knobs) { knobs.refusal = static_cast<uint8_t>(vex_vp2p::RangeResult::kNoRequireFile); });
  };

  EXPECT_EQ(start({.last = kLength - 1, .hooks = {.onData = refuse}}).outcome(), "complete");
  EXPECT_GT(favourite().counters().rangesRefused, 0U);
}

TEST_F(BadNetwork, ATaskWaitsForTheLoginAndForPeersToBeSwitchedOn) {
  initEngine({{ConfigKey::kServerPeerSwitch, 0}});
  const Task& task = start({0, kMiB});
  letTheEngineRun();
  EXPECT_FALSE(task.hasEnded());
  EXPECT_EQ(bytesServed(), 0U);

  network().tracker().push({{ConfigKey::kServerPeerSwitch, 1}});
  EXPECT_EQ(task.outcome(), "complete");
}

TEST_F(BadNetwork, ATaskRestsOnAMobileNetworkAndGoesOnWithWifi) {
  network().addResource("slow.mp4", kLength, {0});
  testnet::EdgeNode& node = network().edge(0);
  node.adjust([](EdgeKnobs& knobs) { knobs.bytesPerSecond = 200'000; });
  logIn({{ConfigKey::kEdgePacketTimeoutMs, 2000}});
  const Task& task = start({.last = kLength - 1, .name = "slow.mp4"});
  ASSERT_TRUE(waitUntil([&] { return task.receivedBytes() > 0; }));

  setNetState(orvane_pcdn::kNetMobile);
  ASSERT_TRUE(waitUntil([&] { return !node.counters().leaves.empty(); }));
  node.adjust([](EdgeKnobs& knobs) { knobs.bytesPerSecond = 0; });
  letTheEngineRun();
  EXPECT_FALSE(task.hasEnded());

  setNetState(orvane_pcdn::kNetWifi);
  EXPECT_EQ(task.outcome(), "complete");
}

}  // namespace
}  // namespace test
