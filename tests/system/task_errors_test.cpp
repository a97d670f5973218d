// The codes are written out: hosts rely on them, and docs/errors.md explains them.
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
