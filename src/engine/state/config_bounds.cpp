#include "engine/state/config_bounds.h"

#include <algorithm>
#include <array>

#include "engine/state/server_config.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kAny = UINT32_MAX;
// The host is handed whole blocks of this size, so the range cache cuts nothing smaller.
constexpr uint32_t kBlockBytes = 32768;
constexpr uint32_t kLargestBlockMultiple = UINT32_MAX / kBlockBytes * kBlockBytes;
// Longer than anyone would wait for a peer or an origin, and short enough that a task without either ends.
constexpr uint32_t kLongestWaitMs = 300'000;
// 0 would mean no deadline at all to the HTTP client.
constexpr uint32_t kShortestHttpWaitMs = 1000;
// A peer's answer and first data must fit in, or every transfer would end at its first tick, before anything came.
constexpr uint32_t kShortestTransferWaitMs = 1000;
// A few of the transfer's 30 ms ticks: shorter silences end transfers that are well under way.
constexpr uint32_t kShortestPacketSilenceMs = 100;
// A range request is repeated no more often than this, and its answer is awaited at least for a round trip of a far
// peer and a repeat or two: at 0 each transfer would end 10 ms after its request.
constexpr uint32_t kShortestResendGapMs = 100;
constexpr uint32_t kShortestAnswerWaitMs = 300;
// Shut-down holds the host's thread while a report is sent.
constexpr uint32_t kLongestStopWaitMs = 30'000;
constexpr uint32_t kLongestPeriodSec = kLongestPeriodMs / 1000;
constexpr uint32_t kWholePercent = 100;

constexpr std::array kBounds = {
    // The range cache and the lengths that the entries ask it for.
    ConfigBound{ConfigKey::kMinCacheLenKiB, kBlockBytes / 1024, kAny},
    ConfigBound{ConfigKey::kCacheAlignBytes, kBlockBytes, kLargestBlockMultiple, kBlockBytes},
    ConfigBound{ConfigKey::kSubCacheAlignBytes, kBlockBytes, kLargestBlockMultiple, kBlockBytes},
    ConfigBound{ConfigKey::kPeerSubCacheBytes, kBlockBytes, kAny},
    ConfigBound{ConfigKey::kHttpSubCacheBytes, kBlockBytes, kAny},
    ConfigBound{ConfigKey::kPeerRangeBytes, kBlockBytes, kAny},
    ConfigBound{ConfigKey::kHttpRangeBytes, kBlockBytes, kAny},
    // Counts below which nothing would ever start.
    ConfigBound{ConfigKey::kCallbackBacklogLimit, 1, kAny},
    ConfigBound{ConfigKey::kHttpMaxLinks, 1, kAny},
    ConfigBound{ConfigKey::kHttpMaxSizeLinks, 1, kAny},
    ConfigBound{ConfigKey::kHttpUnlimitedTaskLinks, 1, kAny},
    ConfigBound{ConfigKey::kHttpMaxLinksPerEntry, 1, kAny},
    ConfigBound{ConfigKey::kIdleTaskLinks, 1, kAny},  // else a task waits for others to end
    // Not the peer counts: their 0 is how a tracker keeps a device out of the peer network (no peer punched, none
    // let in, every list of peers enough), and each reader turns it down at once.
    // Waits.
    ConfigBound{ConfigKey::kEdgeStartTimeoutMs, 0, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientStartTimeoutMs, 0, kLongestWaitMs},
    ConfigBound{ConfigKey::kHttpConnectTimeoutMs, kShortestHttpWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kHttpRecvTimeoutMs, kShortestHttpWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kPeerRangeTimeoutBaseMs, 0, kLongestWaitMs},  // added to a length's share, in 32 bits
    ConfigBound{ConfigKey::kEdgeTransferDeadlineMs, kShortestTransferWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientTransferDeadlineMs, kShortestTransferWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kEdgeHandOverTimeoutMs, kShortestTransferWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientHandOverTimeoutMs, kShortestTransferWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kEdgePacketTimeoutMs, kShortestPacketSilenceMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientPacketTimeoutMs, kShortestPacketSilenceMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kEdgeRangeRspTimeoutMs, kShortestAnswerWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientRangeRspTimeoutMs, kShortestAnswerWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kEdgeRangeReqResendMs, kShortestResendGapMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientRangeReqResendMs, kShortestResendGapMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kStopStatsWaitMs, 0, kLongestStopWaitMs},
    // Periods. Their 0 keeps the meaning that its reader gives it.
    ConfigBound{ConfigKey::kLoginQueryPeriodSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kForbidQueryMs, 0, kLongestPeriodMs},
    ConfigBound{ConfigKey::kTrackerHeartbeatSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kStunPingPeriodSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kReportPeriodSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kPeerQueryIntervalSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kEdgeQueryIntervalMs, 0, kLongestPeriodMs},
    ConfigBound{ConfigKey::kClientQueryIntervalMs, 0, kLongestPeriodMs},
    ConfigBound{ConfigKey::kEdgeUrgentQueryGapMs, 0, kLongestPeriodMs},
    ConfigBound{ConfigKey::kClientUrgentQueryGapMs, 0, kLongestPeriodMs},
    ConfigBound{ConfigKey::kChannelIdleSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kPunchFailedKeepSec, 0, kLongestPeriodSec},
    ConfigBound{ConfigKey::kPeerPingIntervalMs, 0, kLongestPeriodMs},
    // One link sample a second: at least one, or the budget would never move, and no more than an hour's.
    ConfigBound{ConfigKey::kBudgetLongCycleSec, 1, kLongestPeriodSec},
    // Shares of a length that may be larger than 2^32 bytes, so that more than all of it would overflow.
    ConfigBound{ConfigKey::kResBufferCachePercent, 0, kWholePercent},
    ConfigBound{ConfigKey::kResBufferWindowPercent, 0, kWholePercent},
};

constexpr const ConfigBound* boundOf(ConfigKey key) {
  const auto* found =
      std::find_if(kBounds.begin(), kBounds.end(), [key](const ConfigBound& b) { return b.key == key; });
  return found != kBounds.end() ? found : nullptr;
}

constexpr uint32_t clampTo(const ConfigBound& bound, uint32_t value) {
  const uint64_t within = std::clamp(value, bound.least, bound.most);
  const uint64_t rounded = (within + bound.multiple / 2) / bound.multiple * bound.multiple;
  return static_cast<uint32_t>(std::min<uint64_t>(rounded, bound.most));
}

constexpr uint32_t defaultOf(ConfigKey key) {
  for (const ConfigDefault entry : kConfigDefaults) {
    if (entry.key == static_cast<uint32_t>(key)) return static_cast<uint32_t>(entry.value);
  }
  return 0;
}

// The bounds must be multiples themselves, and must leave every built-in default as it is.
constexpr bool isSound(const ConfigBound& bound) {
  return bound.multiple != 0 && bound.least <= bound.most && bound.least % bound.multiple == 0 &&
         bound.most % bound.multiple == 0 && clampTo(bound, defaultOf(bound.key)) == defaultOf(bound.key);
}
static_assert(std::all_of(kBounds.begin(), kBounds.end(), isSound));

}  // namespace

std::span<const ConfigBound> configBounds() { return kBounds; }

uint32_t workableValue(ConfigKey key, uint32_t value) {
  const ConfigBound* bound = boundOf(key);
  return bound != nullptr ? clampTo(*bound, value) : value;
}

uint32_t workableConfig(const ServerConfig& config, ConfigKey key) { return workableValue(key, config.GetConfig(key)); }

}  // namespace kelt_pcdn::main_access
