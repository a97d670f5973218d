#include "engine/state/config_mgr.h"

#include <gtest/gtest.h>

#include "engine/state/sdk_info.h"
#include "protocol/messages/tracker_messages.h"
#include "protocol/wire_bytes.h"
#include "support/log_capture.h"

namespace kelt_pcdn::main_access {
namespace {

class ConfigMgrTest : public testing::Test, public signals::Receiver {
 protected:
  void receive(std::string_view frame) { mgr_.OnEvent(ReceiveConfigCtrlReqEvent{{}, frame}); }

  void push(std::map<uint32_t, uint32_t> pairs) {
    vex_vp2p::ConfigControlReq message;
    message.configs = std::move(pairs);
    receive(message.toWire(false));
  }

  SdkInfo info_;
  ConfigMgr mgr_{info_};
};

TEST_F(ConfigMgrTest, EdgeNodesNeedTheTrackersSwitchAndASuitableNetwork) {
  using enum PcdnNetworkState;
  const struct {
    PcdnNetworkState network;
    uint32_t serverSwitch, onMobile;
    bool open;
  } cases[] = {{kWifi, 0, 1, false},  {kWifi, 1, 0, true},    {kMobile, 1, 0, false},
               {kMobile, 1, 1, true}, {kMobile, 0, 1, false}, {kNotReachable, 1, 1, false}};
  for (const auto& c : cases) {
    info_.setNetworkType(c.network);
    push({{1, c.serverSwitch}, {8, c.onMobile}});
    EXPECT_EQ(mgr_.GetPCDNSwitch(), c.open) << &c - cases;
  }
  info_.setNetworkType(kWifi);
  mgr_.refreshPCDNSwitch();
  EXPECT_TRUE(mgr_.GetPCDNSwitch());
}

TEST_F(ConfigMgrTest, ClientPeersNeedTheHostsSwitchOrTheTrackersOverride) {
  EXPECT_TRUE(mgr_.IsP2PDisabled());
  push({{514, 1}});
  EXPECT_FALSE(mgr_.IsP2PDisabled());
  push({{514, 0}});
  info_.setEnableP2p(true);
  EXPECT_FALSE(mgr_.IsP2PDisabled());
}

TEST_F(ConfigMgrTest, DeviceConditionWeighsNetworkProcessorsAndMemory) {
  info_.setNetworkType(PcdnNetworkState::kWifi);
  EXPECT_FALSE(mgr_.CheckDeviceCondition());
  info_.setEnableP2p(true);
  EXPECT_TRUE(mgr_.CheckDeviceCondition());

  const uint32_t cpus = info_.getCpuCoreNum();
  push({{488, 1}, {492, cpus}, {493, info_.getMemTotal()}});
  EXPECT_TRUE(mgr_.CheckDeviceCondition());
  push({{492, cpus + 1}});
  EXPECT_FALSE(mgr_.CheckDeviceCondition());
  push({{492, 1}, {493, info_.getMemTotal() + 1}});
  EXPECT_FALSE(mgr_.CheckDeviceCondition());

  push({{488, 0}});
  info_.setNetworkType(PcdnNetworkState::kMobile);
  EXPECT_FALSE(mgr_.CheckDeviceCondition());
}

TEST_F(ConfigMgrTest, PushedKeysReachTheLogAndListenersOnceInForce) {
  const test::LogCapture log;
  std::vector<uint32_t> heard;
  mgr_.sigKeyPushed.connect(
      this, [&](ConfigKey key) { heard.push_back(mgr_.getServerConfig().GetConfig(static_cast<uint32_t>(key))); });
  push({{37, 9}, {101, 7}, {111, 1}, {100000, 3}});
  EXPECT_EQ(heard, (std::vector<uint32_t>{9, 7, 1, 3}));
  EXPECT_EQ(LogFile::instance()->getLevel(), LogLevel::kInfo);
  EXPECT_TRUE(LogFile::instance()->isDebug());
  push({{101, 2}});
  EXPECT_EQ(LogFile::instance()->getLevel(), LogLevel::kWarn);
}

TEST_F(ConfigMgrTest, AnUndecodablePushChangesNothing) {
  const test::LogCapture log;
  const std::string head = std::string(17, '\0');
  const std::string firstPair = test::hex("00000002 00000064");
  receive(test::frameOf(2409, head + test::hex("00000001") + firstPair));
  receive(test::frameOf(2410, head + test::hex("00000002") + firstPair + test::hex("0000")));
  EXPECT_EQ(mgr_.getServerConfig().GetConfig(ConfigKey::kMaxTasks), 500U);
  EXPECT_TRUE(log.waitFor("onConfigCtrlReq msg, ret -3"));
  EXPECT_TRUE(log.waitFor("onConfigCtrlReq msg, ret -9"));

  receive(test::frameOf(2410, head + test::hex("00000001") + firstPair));
  EXPECT_EQ(mgr_.getServerConfig().GetConfig(ConfigKey::kMaxTasks), 100U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
