/*
 * Runs a whole core to check which network changes replace its UDP endpoint, and whether stopping
 * it lets a statistics report out first. The core's work is handed to its main thread: the network
 * test waits for the result, while the report test only queues the work and lets the end of the
 * scope stop the core.
 */
#include "engine/trans_mgr.h"

#include <gtest/gtest.h>

#include "engine/state/config_mgr.h"
#include "protocol/udp_protocol.h"
#include "stats/stats_registry.h"
#include "support/running_core.h"
#include "testnet/stats_server.h"

namespace kelt_pcdn::main_access {
namespace {

// Answers whether the state changed, and whether the UDP endpoint was replaced for it.
std::pair<bool, bool> switchTo(TransMgr& core, PcdnNetworkState state) {
  std::pair<bool, bool> outcome;
  EXPECT_TRUE(core.getMainThread()->syncCall([&] {
    core.getUdpProtocol()->Stop();  // only a restart brings it back
    outcome.first = core.OnNetworkSwitch(state);
    // The endpoint was stopped above, so a nonzero port means that the switch started it again.
    outcome.second = core.getUdpProtocol()->GetLocalPort() != 0;
  }));
  return outcome;
}

TEST(TransMgr, EveryNetworkChangeRestartsButAFirstOneFromUnreachable) {
  using enum PcdnNetworkState;
  {
    const test::RunningCore core({.curNetState = kNotReachable});
    core->getServerConfig().SetConfig(ConfigKey::kServerPeerSwitch, 1);
    EXPECT_EQ(switchTo(*core, kNotReachable), std::pair(false, false));
    // The first step away from unreachable leaves the endpoint alone; the same step at the end of
    // this block does restart it, because the core has been on a network by then.
    EXPECT_EQ(switchTo(*core, kWifi), std::pair(true, false));
    EXPECT_TRUE(core->getConfigMgr().GetPCDNSwitch());
    EXPECT_EQ(switchTo(*core, kNotReachable), std::pair(true, true));
    EXPECT_FALSE(core->getConfigMgr().GetPCDNSwitch());
    EXPECT_EQ(switchTo(*core, kWifi), std::pair(true, true));
  }
  const test::RunningCore core({.curNetState = kWifi});
  EXPECT_FALSE(core->getServerConfig().isOn(ConfigKey::kServerPeerSwitch));
  EXPECT_EQ(switchTo(*core, kMobile), std::pair(true, true));
}

TEST(TransMgr, StopCanWaitUntilAReportHasLeft) {
  constexpr uint32_t kStartCallsInReport = 4002;
  // Declared outside the block so that it outlives the core and can still receive the report
  // during the stop.
  testnet::StatsServer server(testnet::ownIp(test::RunningCore::kServerHost));
  {
    const test::RunningCore core;
    ServerConfig& config = core->getServerConfig();
    config.SetConfig(ConfigKey::kSkipIdleReports, 0);
    config.SetConfig(ConfigKey::kStopWaitsForStats, 1);
    config.SetConfig(ConfigKey::kStopStatsWaitMs, 30000);
    TransMod::addGlobalStat(GlobalStat::kStartCalls, 5);
    TotalStatsMgr& stats = core->getStatsRegistry().current();
    // This only queues the report, and the scope ends right after it, so the stop itself has to
    // wait for the sending.
    core->getMainThread()->post(common::makeFunctional(this, [&stats] { stats.checkReportNow(); }));
  }
  EXPECT_TRUE(test::waitUntil([&] { return server.total(kStartCallsInReport) == 5; }));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
