#include <gtest/gtest.h>

#include "base/time_stamp.h"
#include "engine/api/trans_mod.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "engine/trans_mgr.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "testnet/test_network.h"

namespace kelt_pcdn::main_access {
namespace {

using namespace vex_vp2p;

// The four clients as the engine core wires them.
class EngineAndServersTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TransMod::createAndInit(network_.prepareEngine(dir_.path())));
    ASSERT_TRUE(network_.waitForEngine());
  }
  void TearDown() override { TransMod::unitAndDestroy(); }

  bool fastForwardUntil(const std::function<bool()>& condition) {
    return test::waitUntil([&] { return condition() || (clock_.advance(100), false); });
  }
  bool reportsNatType(uint8_t type) {
    return test::waitUntil([&] { return network_.tracker().tcp().last<PeerHeartBeatReq>()->natType == type; });
  }

  platform::ManualClock clock_;
  test::TempDir dir_;
  testnet::TestNetwork network_{{.edgeNodes = 0, .nat = testnet::Nat::kFullCone}};
};

TEST_F(EngineAndServersTest, ReportsItsStateFromLoginToExit) {
  TransMgr& core = *TransMgr::instance();
  EXPECT_TRUE(core.getConfigMgr().GetPCDNSwitch());
  EXPECT_TRUE(reportsNatType(9));

  network_.natType().setNat(testnet::Nat::kSymmetric);
  EXPECT_TRUE(core.getMainThread()->syncCall([&] { core.OnNetworkSwitch(PcdnNetworkState::kMobile); }));
  EXPECT_TRUE(reportsNatType(3));

  TransMod::unitAndDestroy();
  EXPECT_TRUE(test::waitUntil([&] { return network_.tracker().tcp().count<PeerExitReq>() == 1; }));
}

// Punches that carried the old port would fail, and bar their peers for a minute.
TEST_F(EngineAndServersTest, ForgetsItsPublicAddressOnANetworkSwitch) {
  TransMgr& core = *TransMgr::instance();
  const SdkInfo& info = core.getSdkInfo();
  ASSERT_TRUE(test::waitUntil([&] { return info.getLocalAddr().stunConnected; }));
  const uint16_t oldPort = info.getLocalAddr().natPort;

  network_.stun().udp().setSilent(true);
  EXPECT_TRUE(core.getMainThread()->syncCall([&] { core.OnNetworkSwitch(PcdnNetworkState::kMobile); }));
  const LocalAddr addr = info.getLocalAddr();
  EXPECT_EQ(std::tuple(addr.stunConnected, addr.natIp, addr.natPort), std::tuple(false, 0U, 0U));

  network_.stun().udp().setSilent(false);
  ASSERT_TRUE(fastForwardUntil([&] { return info.getLocalAddr().stunConnected; }));
  EXPECT_EQ(info.getLocalAddr().natPort, network_.stun().addressOf(info.getMyId()).getPort());
  EXPECT_NE(info.getLocalAddr().natPort, oldPort);
}

TEST_F(EngineAndServersTest, RecoversWhenEveryServerWasDown) {
  const SdkInfo& info = TransMgr::instance()->getSdkInfo();
  network_.login().tcp().stop();
  network_.tracker().tcp().stop();
  network_.stun().udp().setSilent(true);
  ASSERT_TRUE(fastForwardUntil([&] { return !info.getLocalAddr().stunConnected; }));

  network_.tracker().push({{ConfigKey::kServerPeerSwitch, 0}});
  network_.login().tcp().start();
  network_.tracker().tcp().start();
  network_.stun().udp().setSilent(false);
  EXPECT_TRUE(
      fastForwardUntil([&] { return network_.tracker().readyEngines() == 1 && info.getLocalAddr().stunConnected; }));
  EXPECT_FALSE(TransMgr::instance()->getConfigMgr().GetPCDNSwitch());
}

}  // namespace
}  // namespace kelt_pcdn::main_access
