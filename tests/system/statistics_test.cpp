#include <chrono>

#include "system/system_fixture.h"

namespace test {
namespace {

// The keys are written out: operators bill by them.
constexpr uint32_t kTasks = 1;
constexpr uint32_t kTasksCompleted = 2;
constexpr uint32_t kTasksFailed = 3;
constexpr uint32_t kTasksStopped = 4;
constexpr uint32_t kCompletedBytes = 5;
constexpr uint32_t kDeliveredBytes = 516;
constexpr uint32_t kDeliveredEdgeBytes = 553;
constexpr uint32_t kEdgeTransferBytes = 3800;

class Statistics : public SystemFixture {
 protected:
  testnet::StatsServer& server() { return network().stats(); }

  bool totalReaches(uint32_t key, uint64_t value) {
    return waitUntil([&] { return server().total(key) >= value; });
  }
};

TEST_F(Statistics, TheServerLearnsOfEveryTaskAndByte) {
  constexpr uint64_t kBytes = 1000 + 1'500'000;
  logIn({{ConfigKey::kFlowSamplePerMille, 1000}});
  engine().Pause();
  engine().StopTask(start({}).id);
  engine().Resume();
  ASSERT_EQ(start({.open = true, .name = "missing.mp4"}).outcome(), "error 0x21194");
  ASSERT_EQ(start({0, 999}).outcome(), "complete");
  ASSERT_EQ(start({5 * kGiB, 5 * kGiB + 1'499'999}).outcome(), "complete");  // Long enough to be reported at once.
  ASSERT_TRUE(waitUntil([&] { return server().flowReports().size() == 4; }));

  const std::pair<uint32_t, uint64_t> totals[] = {
      {kTasks, 4},  {kTasksCompleted, 2},      {kTasksFailed, 1},         {kTasksStopped, 1},
      {0x21194, 1}, {kCompletedBytes, kBytes}, {kDeliveredBytes, kBytes}, {kDeliveredEdgeBytes, kBytes},
  };
  for (const auto& [key, total] : totals) EXPECT_EQ(server().total(key), total) << "key " << key;
  EXPECT_GT(server().total(kEdgeTransferBytes), 0U);
  EXPECT_EQ(server().damagedFrames(), 0U);

  const auto flows = server().flowReports();
  EXPECT_EQ(flows[1].record.at("TskErrCode"), std::to_string(0x21194));
  EXPECT_EQ(flows[3].billId, network().appId());
  EXPECT_EQ(flows[3].record.at("ResId"), network().resId(kFile));
  EXPECT_EQ(flows[3].record.at("TskRStart"), std::to_string(5 * kGiB));
  EXPECT_EQ(flows[3].record.at("TskREnd"), std::to_string(5 * kGiB + 1'499'999));
  EXPECT_EQ(flows[3].record.at("TskErrCode"), "0");
}

TEST_F(Statistics, AShortTaskIsReportedWithItsPeriodAndOnlyOnce) {
  logIn({{ConfigKey::kReportPeriodSec, 1}});
  ASSERT_EQ(start({0, 999}).outcome(), "complete");
  ASSERT_TRUE(totalReaches(kTasksCompleted, 1));
  ASSERT_EQ(start({0, 499}).outcome(), "complete");
  ASSERT_TRUE(totalReaches(kTasksCompleted, 2));
  EXPECT_EQ(server().total(kDeliveredBytes), 1500U);
}

TEST_F(Statistics, ShutDownWaitsForTheReportOfTheLastTask) {
  logIn({{ConfigKey::kStopWaitsForStats, 1}, {ConfigKey::kStopStatsWaitMs, 30'000}});
  ASSERT_EQ(start({0, kMiB - 1}).outcome(), "complete");
  engine().UnitDownEngine();

  ASSERT_TRUE(totalReaches(kTasksCompleted, 1));
  EXPECT_EQ(server().total(kDeliveredBytes), kMiB);
}

TEST_F(Statistics, ABadServerHarmsNoDownloadAndDoesNotHoldUpShutDown) {
  logIn({{ConfigKey::kStopWaitsForStats, 1}, {ConfigKey::kStopStatsWaitMs, 200}});
  const auto download = [this] { return start({0, 199'999}).outcome(); };
  const auto heard = [this] { return server().tcp().count<testnet::StatsServer::Report>(); };

  server().tcp().answerNextWith(std::string(20'000, '\xFF'));
  EXPECT_EQ(download(), "complete");
  ASSERT_TRUE(waitUntil([&] { return server().tcp().acceptedConnections() > 0; }));
  ASSERT_TRUE(waitUntil([&] { return server().tcp().openConnections() == 0; }));

  server().setSilent(true);
  const size_t before = heard();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(download(), "complete");
  EXPECT_TRUE(waitUntil([&] { return heard() >= before + 2; }));

  server().tcp().stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(download(), "complete");
  const auto begin = std::chrono::steady_clock::now();
  engine().UnitDownEngine();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));  // Not the cap of 30 s, or for ever.
}

}  // namespace
}  // namespace test
