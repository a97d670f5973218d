// The codes are written out: hosts rely on them, and docs/errors.md explains them.
#include <atomic>

#include "system/system_fixture.h"

namespace test {
namespace {

using TaskErrors = SystemFixture;

TEST_F(TaskErrors, WithoutServersNoDataComes) {
  // The tracker only shortens the wait, which is 20 s for an engine that it has never reached.
  logIn({{ConfigKey::kServerPeerSwitch, 0}, {ConfigKey::kNoDataTimeoutMs, 500}, {ConfigKey::kNoDataTimeoutTicks, 5}});
  network().login().tcp().stop();
  network().tracker().tcp().stop();
  network().stats().tcp().stop();

  EXPECT_EQ(start({0, kMiB}).outcome(), "error 0x20003");
  EXPECT_EQ(engine().GetLastErrorCode(), 0x10008);
}

TEST_F(TaskErrors, WithoutPeersNoRangeStarts) {
  network().addResource("unheld.mp4", kMiB, {});
  logIn({{ConfigKey::kEdgeStartTimeoutMs, 300}});
  for (const char* name : {"unheld.mp4", "unknown.mp4", "unknown.mp4"}) {
    EXPECT_EQ(start({.last = kMiB - 1, .name = name}).outcome(), "error 0x427D6") << name;
  }
  EXPECT_EQ(engine().GetLastErrorCode(), 0x427D6);
}

// A tracker that pushes 0 stops this engine from taking peers, and its tasks end as tasks without peers do.
TEST_F(TaskErrors, WithNoPeerWantedNoRangeStarts) {
  logIn({{ConfigKey::kEdgeStartTimeoutMs, 300}});
  const std::pair<testnet::Keys, const char*> cases[] = {
      {{{ConfigKey::kMaxActivePunched, 0}}, "unpunched.mp4"},
      {{{ConfigKey::kMaxActivePunched, 50}, {ConfigKey::kNeedPeerNum, 0}}, "unwanted.mp4"},
  };
  for (const auto& [keys, name] : cases) {
    network().addResource(name, kMiB);
    network().tracker().push(keys);
    ASSERT_TRUE(network().waitForEngine());
    EXPECT_EQ(start({.last = kMiB - 1, .name = name}).outcome(), "error 0x427D6") << name;
  }
}

// Bytes of two versions must never make one download: whoever tells a second size, and whenever, ends the task with
// 0x217D9. Here the tracker and its nodes have 6 GiB of each file, and the origin says 5000 bytes.
TEST_F(TaskErrors, TwoSizesOfOneResourceEndItsTask) {
  constexpr uint64_t kTrackerSize = 6 * kGiB;
  std::atomic<bool> peersDelivered = false;
  const auto addVersions = [&](const std::string& name, bool answerAfterPeers) {
    network().addResource(name, kTrackerSize);
    network().origin().addScript(name, [&, answerAfterPeers](const auto&, const auto& connection) {
      if (answerAfterPeers && !waitUntil([&] { return peersDelivered.load(); })) return;
      connection.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/5000\r\nContent-Length: 1\r\n\r\nx");
    });
  };
  addVersions("origin-first.mp4", false);
  addVersions("origin-late.mp4", true);
  addVersions("tracker-earlier.mp4", false);
  logIn();
  const auto open = [&](const char* name) {
    return Request{.last = kTrackerSize - 1, .open = true, .name = name, .hooks = {.onData = [&](uint64_t) {
                                                                           peersDelivered = true;
                                                                         }}};
  };

  EXPECT_EQ(start(open("origin-first.mp4")).outcome(std::chrono::seconds(30)), "error 0x217D9");
  peersDelivered = false;
  EXPECT_EQ(start(open("origin-late.mp4")).outcome(std::chrono::seconds(30)), "error 0x217D9");
  ASSERT_EQ(start({.last = kMiB - 1, .name = "tracker-earlier.mp4"}).outcome(), "complete");
  const Task& later = start(open("tracker-earlier.mp4"));
  EXPECT_EQ(later.outcome(std::chrono::seconds(30)), "error 0x217D9");
  EXPECT_EQ(later.receivedBytes(), 0U);
}

TEST_F(TaskErrors, AnOpenRangeFailsWithWhatKeptItFromTheSize) {
  network().origin().addRawAnswer("empty.mp4", "HTTP/1.1 204 No Content\r\n\r\n");
  const std::pair<std::string, const char*> cases[] = {
      {network().url("missing.mp4"), "error 0x21194"},
      {network().url("empty.mp4"), "error 0x210CC"},
      {"https://" + testnet::ownIpText(254) + "/secure.mp4", "error 0x21008"},
      {"http://" + testnet::ownIpText(254) + ":1/down.mp4", "error 0x21002"},
  };
  logIn();
  for (const auto& [url, outcome] : cases) EXPECT_EQ(start({.open = true, .url = url}).outcome(), outcome) << url;
}

TEST_F(TaskErrors, ARangeBeyondTheFileNeverCompletes) {
  logIn({{ConfigKey::kEdgeStartTimeoutMs, 300}});
  EXPECT_EQ(start({kFileSize, kFileSize + 99}).outcome(), "error 0x217D1");
  EXPECT_EQ(start({.first = kFileSize, .open = true}).outcome(), "error 0x217D1");
  EXPECT_EQ(start({kFileSize - 100, kFileSize}).outcome(), "error 0x217D1");
  EXPECT_EQ(start({kFileSize - kMiB, kFileSize + kMiB}).outcome(), "error 0x217D1");
  // None has cost the engine a node: a node that refuses a range is dropped, and a task finds none within 300 ms.
  EXPECT_EQ(start({0, 4 * kMiB - 1}).outcome(), "complete");
}

TEST_F(TaskErrors, TheOnlyNodeDiesHalfWay) {
  network().addResource("lone.mp4", 8 * kMiB, {0});
  network().edge(0).adjust([](EdgeKnobs& knobs) { knobs.silentAfterBytes = kMiB; });
  logIn({{ConfigKey::kEdgePacketTimeoutMs, 500}, {ConfigKey::kEdgeRangeRspTimeoutMs, 1000}});

  const std::string outcome = start({.last = 8 * kMiB - 1, .name = "lone.mp4"}).outcome();
  EXPECT_TRUE(outcome == "error 0x427D8" || outcome == "error 0x427D7") << outcome;
}

}  // namespace
}  // namespace test
