/*
 * Starts a P2pStrategy on handmade requests and checks from tables which target speed it picks,
 * and whether it calls the download urgent and why. It needs no rig, since a config, a request and
 * the flag for a disabled network are all its input.
 */
#include "task/p2p_strategy.h"

#include <gtest/gtest.h>

#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kUnlimited = P2pStrategy::kUnlimitedSpeed;

TaskReqInfo requestOf(uint64_t length, uint32_t flags, uint32_t timeout = kUnset32, uint32_t speed = kUnset32) {
  auto description = std::make_shared<TaskDescription>();
  description->timeout = timeout;
  description->downSpeed = speed;
  return {.flags = flags, .description = description, .rangeLength = length};
}

TEST(P2pStrategy, TargetSpeedComesFromTheSpeedElseTheTimeout) {
  // A given speed wins over the timeout and is scaled by the margin: 200000 at 150 percent is
  // 300000. Otherwise 10485760 bytes in 10000 ms give 1048576 a second. A length, timeout or
  // margin of 0 gives no usable speed and means unlimited, as does a result beyond 32 bits.
  const struct {
    uint64_t length;
    uint32_t timeout, speed;
    int32_t margin;
    uint32_t target;
  } cases[] = {
      {1000, kUnset32, kUnset32, 100, kUnlimited},     {1000, 5, 200000, 150, 300000},
      {1000, kUnset32, 100'000'000, 100, 100'000'000},  // the product needs more than 32 bits
      {10485760, 10000, kUnset32, 100, 1048576},       {uint64_t{1} << 40, 1, kUnset32, 100, kUnlimited},
      {0, 10000, kUnset32, 100, kUnlimited},           {1000, 0, kUnset32, 100, kUnlimited},
      {1000, kUnset32, 200000, 0, kUnlimited},
  };
  for (const auto& c : cases) {
    ServerConfig config;
    config.SetConfig(ConfigKey::kSpeedMarginPercent, c.margin);
    P2pStrategy strategy(config);
    strategy.start(requestOf(c.length, 3, c.timeout, c.speed), false);
    EXPECT_EQ(strategy.targetSpeed(), c.target) << "case " << &c - cases;

    // The same strategy is started again and sees the change, so the config is read at each start.
    config.SetConfig(ConfigKey::kUnlimitedSpeed, 1);
    strategy.start(requestOf(c.length, 3, c.timeout, c.speed), false);
    EXPECT_EQ(strategy.targetSpeed(), kUnlimited);
  }
}

TEST(P2pStrategy, ShortRangesAndASwitchedOffNetworkAreUrgent) {
  using Reason = P2pStrategy::Reason;
  // 131072 is the last length that counts as short, and 0 does not count as short. A disabled
  // network outranks a short range as the reason. With flags 1 the download is urgent although no
  // reason is given.
  const struct {
    uint64_t length;
    uint32_t flags;
    bool pcdnDisabled, urgent;
    Reason reason;
  } cases[] = {
      {131073, 3, false, false, Reason::kNone},      {0, 3, false, false, Reason::kNone},
      {131072, 3, false, true, Reason::kShortRange}, {1, 3, true, true, Reason::kPcdnDisabled},
      {1 << 20, 1, true, true, Reason::kNone},
  };
  const ServerConfig config;
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    P2pStrategy strategy(config);
    strategy.start(requestOf(c.length, c.flags), c.pcdnDisabled);
    EXPECT_EQ(strategy.isHttpUrgentDownload(), c.urgent);
    EXPECT_EQ(strategy.canFetchPeers(), !c.urgent);
    EXPECT_EQ(strategy.getReason(), c.reason);
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
