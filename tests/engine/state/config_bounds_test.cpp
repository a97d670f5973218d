#include "engine/state/config_bounds.h"

#include <gtest/gtest.h>

#include "engine/state/server_config.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kBlock = 32768;

// The key's row in docs/configuration.md; empty when it has none.
std::string rowOf(const std::string& document, ConfigKey key) {
  const size_t at = document.find("| " + std::to_string(static_cast<uint32_t>(key)) + " | `");
  return at == std::string::npos ? std::string() : document.substr(at, document.find('\n', at) - at);
}

TEST(ConfigBounds, EveryPushedExtremeIsTakenAsAWorkableValue) {
  const uint32_t pushes[] = {0, 1, kBlock - 1, kBlock + kBlock / 2, 50001, 0x7FFFFFFF, 0x80000000, UINT32_MAX};
  for (const ConfigBound& bound : configBounds()) {
    for (const uint32_t pushed : pushes) {
      SCOPED_TRACE(testing::Message() << "key " << static_cast<uint32_t>(bound.key) << " pushed " << pushed);
      const uint32_t taken = workableValue(bound.key, pushed);
      EXPECT_GE(taken, bound.least);
      EXPECT_LE(taken, bound.most);
      EXPECT_EQ(taken % bound.multiple, 0U);
      if (pushed >= bound.least && pushed <= bound.most && pushed % bound.multiple == 0) {
        EXPECT_EQ(taken, pushed);
      }
    }
  }
}

TEST(ConfigBounds, TakesTheNearestValue) {
  const struct {
    ConfigKey key;
    uint32_t pushed;
    uint32_t taken;
  } cases[] = {
      {ConfigKey::kSubCacheAlignBytes, 0, kBlock},
      {ConfigKey::kSubCacheAlignBytes, 1, kBlock},
      {ConfigKey::kSubCacheAlignBytes, 50000, 2 * kBlock},
      {ConfigKey::kCacheAlignBytes, 10485760 + 100, 10485760},
      {ConfigKey::kCacheAlignBytes, UINT32_MAX, UINT32_MAX / kBlock * kBlock},
      {ConfigKey::kPeerSubCacheBytes, 0, kBlock},
      {ConfigKey::kPeerSubCacheBytes, 50001, 50001},
      {ConfigKey::kMinCacheLenKiB, 0, 32},
      {ConfigKey::kCallbackBacklogLimit, 0, 1},
      {ConfigKey::kEdgeStartTimeoutMs, UINT32_MAX, 300000},
      {ConfigKey::kHttpRecvTimeoutMs, 0, 1000},
      {ConfigKey::kNoDataTimeoutMs, 0, 0},  // unbounded: 0 switches the time-out off
      {ConfigKey::kEdgeRangeRspTimeoutMs, 0, 300},
      {ConfigKey::kClientRangeRspTimeoutMs, 1, 300},
      {ConfigKey::kEdgeRangeReqResendMs, 0, 100},
      {ConfigKey::kClientRangeReqResendMs, UINT32_MAX, 300000},
      {ConfigKey::kStopStatsWaitMs, UINT32_MAX, 30000},
      {ConfigKey::kEdgeTransferDeadlineMs, 0, 1000},
      {ConfigKey::kClientPacketTimeoutMs, 1, 100},
      {ConfigKey::kEdgeHandOverTimeoutMs, 0x80000000, 300000},
      {ConfigKey::kTrackerHeartbeatSec, 0, 0},  // which stands for 10
      {ConfigKey::kTrackerHeartbeatSec, UINT32_MAX, 3600},
      {ConfigKey::kEdgeQueryIntervalMs, 0x80000000, 3600000},
      {ConfigKey::kBudgetLongCycleSec, 0, 1},
      {ConfigKey::kResBufferWindowPercent, 101, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workableValue(c.key, c.pushed), c.taken) << static_cast<uint32_t>(c.key) << " pushed " << c.pushed;
  }
}

TEST(ConfigBounds, ReadsThePushedValue) {
  ServerConfig config;
  EXPECT_EQ(workableConfig(config, ConfigKey::kPeerSubCacheBytes), 2097152U);
  config.SetConfig(ConfigKey::kPeerSubCacheBytes, 0);
  EXPECT_EQ(workableConfig(config, ConfigKey::kPeerSubCacheBytes), kBlock);
}

// A 0 that means something of its own is kept, and the row says what it means.
TEST(ConfigBounds, APushedZeroKeepsItsMeaning) {
  const std::string document = test::readFile(PCDN_DOCS_DIR "/configuration.md");
  const std::pair<ConfigKey, const char*> zeros[] = {
      {ConfigKey::kMaxActivePunched, "0 punches no peer"},
      {ConfigKey::kMaxPassivePunched, "0 lets no peer punch us"},
      {ConfigKey::kNeedPeerNum, "0 takes every list as enough"},
      {ConfigKey::kNoDataTimeoutMs, "0 never"},
  };
  for (const auto& [key, meaning] : zeros) {
    EXPECT_EQ(workableValue(key, 0), 0U) << static_cast<uint32_t>(key);
    EXPECT_NE(rowOf(document, key).find(meaning), std::string::npos) << rowOf(document, key);
  }
}

TEST(ConfigBounds, TheDocumentGivesEveryBound) {
  const std::string document = test::readFile(PCDN_DOCS_DIR "/configuration.md");
  for (const ConfigBound& bound : configBounds()) {
    EXPECT_NE(rowOf(document, bound.key).find("taken as"), std::string::npos) << static_cast<uint32_t>(bound.key);
  }
}

}  // namespace
}  // namespace kelt_pcdn::main_access
