#pragma once

#include <cstdint>
#include <string>

#include "peer/nodes/peer_node_info.h"
#include "task/cache/cache_types.h"

namespace kelt_pcdn::main_access {

// One request that an entry is about to make.
struct DownRange {
  static constexpr uint32_t kUnlimited = UINT32_MAX;

  std::string url;
  uint64_t start = kNoOffset;
  uint64_t end = kNoOffset;       // inclusive
  bool is01RangeRequest = false;  // asks for the first byte only, to learn the resource's size
  uint32_t timeout = kUnlimited;  // ms
  bool isResend = false;
  bool isUrgent = false;
  uint32_t maxRecvSpeed = kUnlimited;  // bytes per second

  // For the peer entry.
  uint64_t preferredPeerId = 0;  // 0 leaves the choice to the entry
  PeerNodeType nodeType = PeerNodeType::kPcdn;
};

}  // namespace kelt_pcdn::main_access
