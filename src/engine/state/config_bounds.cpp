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
    // Waits.
    ConfigBound{ConfigKey::kEdgeStartTimeoutMs, 0, kLongestWaitMs},
    ConfigBound{ConfigKey::kClientStartTimeoutMs, 0, kLongestWaitMs},
    ConfigBound{ConfigKey::kHttpConnectTimeoutMs, kShortestHttpWaitMs, kLongestWaitMs},
    ConfigBound{ConfigKey::kHttpRecvTimeoutMs, kShortestHttpWaitMs, kLongestWaitMs},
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
