#include "stats/stats_reporter.h"

#include <gtest/gtest.h>

#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "platform/clock.h"
#include "stats/stats_registry.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "testnet/loopback.h"
#include "testnet/stats_server.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kAppId = 42;
constexpr uint32_t kTaskCountKey = 1;
constexpr uint32_t kEngineRanKey = 7726;
constexpr uint32_t kP2pWasOnKey = 7727;
constexpr uint32_t kTransferKey = 3001;

class StatsReporterTest : public testing::Test {
 protected:
  StatsReporterTest() {
    SdkInitParam param;
    param.appId = kAppId;
    param.logDir = dir_.path();
    param.curNetState = PcdnNetworkState::kWifi;
    info_.init(param);
    config_.SetConfig(ConfigKey::kFlowSamplePerMille, 1000);
    dns_.startThread();

    registry_.emplace(config_, info_);
    stats().onTaskAdd("r");
    main_.call([this] {
      registry_->startReporting(
          {main_.get(), &dns_, testnet::ownIpText(1), [] { return true; },
           [](ReportCounters& report, uint64_t billId) { report[kTransferKey] = static_cast<uint32_t>(billId); }});
    });
  }
  ~StatsReporterTest() override {
    main_.call([this] { registry_->stopReporting(); });
  }

  TotalStatsMgr& stats() { return registry_->current(); }
  void countTask() { stats().addTaskStat("r", TaskStat::kTasksAdded, 1); }

  void passSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.advance(1000);
      main_.call([] {});
    }
  }

  std::vector<testnet::StatsServer::Report> awaitReports(size_t count) {
    EXPECT_TRUE(test::waitUntil([&] { return server_.reports().size() >= count; }));
    auto reports = server_.reports();
    EXPECT_EQ(reports.size(), count);
    reports.resize(count);
    return reports;
  }

  std::vector<testnet::StatsServer::Report> reportNow(size_t count) {
    main_.call([this] { stats().checkReportNow(); });
    return awaitReports(count);
  }

  platform::ManualClock clock_{platform::ManualClock::Mode::kFrozen};
  testnet::StatsServer server_{testnet::ownIp(1)};
  test::TempDir dir_;
  ServerConfig config_;
  SdkInfo info_;
  DnsManager dns_;
  test::RunningThread main_;
  std::optional<StatsRegistry> registry_;
};

TEST_F(StatsReporterTest, CountersGoFirstAndFlowRecordsFollowInTheOrderOfClosing) {
  config_.SetConfig(ConfigKey::kConfigVersion, 77);
  info_.setLoginInfo("token", 3, 4);
  info_.setNatType(8);
  info_.setNatIp(1234);
  stats().setReportTag("res_task");
  stats().setReportTag("");
  countTask();
  stats().addFlowStat(1, 7, "r");
  stats().addFlowStat(2, kAppId, "r");
  stats().pushFlowStat(2);
  stats().pushFlowStat(1);

  const auto reports = reportNow(3);
  for (const auto& report : reports) {
    EXPECT_EQ(report.peerId, info_.getMyId());
    EXPECT_EQ(std::tuple(report.sdkVersion, report.netType, report.isp, report.province, report.natType),
              std::tuple(200001, 2, 3, 4, 8));
    EXPECT_EQ(report.configValue, 77U);
  }
  const auto header = [](const auto& report) {
    return std::tuple(report.reportTag, report.billId, report.streamName, report.reportKind);
  };
  EXPECT_EQ(header(reports[0]), std::tuple("res_task", kAppId, "allStream", "1237_29888_back_to_source"));
  EXPECT_EQ(header(reports[1]), std::tuple("null", kAppId, "null", "flow_log"));
  EXPECT_EQ(header(reports[2]), std::tuple("null", 7U, "null", "flow_log"));
  EXPECT_EQ(server_.total(kTaskCountKey), 1U);
  EXPECT_EQ(server_.total(kTransferKey), kAppId);
  EXPECT_EQ(reports[2].record.at("TskId"), "1");
  EXPECT_EQ(reports[2].record.at("NatPi"), "1234");
}

TEST_F(StatsReporterTest, APeriodOfZeroIsAMinuteAndAnIdleOneSendsNothing) {
  config_.SetConfig(ConfigKey::kReportPeriodSec, 0);
  passSeconds(61);
  countTask();
  passSeconds(58);
  EXPECT_EQ(stats().counter(TaskStat::kTasksAdded), 1U);
  passSeconds(1);

  awaitReports(1);
  for (const uint32_t key : {kTaskCountKey, kEngineRanKey, kP2pWasOnKey}) EXPECT_EQ(server_.total(key), 1U) << key;
}

// A period of 2^32 ticks would never come round, and the figures would never be reported.
TEST_F(StatsReporterTest, ReportsWithinTheHourWhateverPeriodIsPushed) {
  config_.SetConfig(ConfigKey::kReportPeriodSec, -1);
  countTask();
  passSeconds(3599);
  EXPECT_TRUE(server_.reports().empty());
  passSeconds(1);
  awaitReports(1);
  EXPECT_EQ(server_.total(kTaskCountKey), 1U);
}

TEST_F(StatsReporterTest, AManagerMadeLaterReportsUnderItsOwnBillingId) {
  config_.SetConfig(ConfigKey::kSkipIdleReports, 0);
  config_.SetConfig(ConfigKey::kReportPeriodSec, 1);
  main_.call([this] { registry_->forTask(7, "r").add(GlobalStat::kDownloadsHeldBack, 5); });
  passSeconds(1);

  const auto reports = awaitReports(2);
  EXPECT_EQ(std::minmax({reports[0].billId, reports[1].billId}), std::pair(7U, kAppId));
  EXPECT_EQ(server_.total(4024), 10U);
}

TEST_F(StatsReporterTest, WhatOverflowsAFrameCostsOnlyTheOverlongText) {
  constexpr uint32_t kCodes = 1200;
  constexpr uint32_t kFirstCode = 0x20000;
  countTask();
  for (uint32_t i = 0; i < kCodes; ++i) stats().addTaskStat("r", TaskStat::kErrorCode, kFirstCode + i);
  stats().setReportTag(std::string(9000, 't'));
  stats().addFlowStat(1, kAppId, "r");
  stats().setFlow(1, FlowField::kCacheKey, std::string(4000, 'k'));
  stats().setFlow(1, FlowField::kDebugStr, std::string(5000, 'd'));
  stats().pushFlowStat(1);

  const auto reports = reportNow(3);
  EXPECT_EQ(reports[0].reportTag, "");
  EXPECT_EQ(server_.total(kTaskCountKey), 1U);
  for (uint32_t i = 0; i < kCodes; ++i) ASSERT_EQ(server_.total(kFirstCode + i), 1U) << i;
  ASSERT_EQ(reports[2].record.size(), FlowKeyStat::kFieldCount);
  EXPECT_EQ(reports[2].record.at("DebugStr"), "");
  EXPECT_EQ(reports[2].record.at("CacheKey").size(), 4000U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
