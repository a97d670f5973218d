#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer/nodes/peer_node_info.h"

namespace kelt_pcdn::main_access {

class ServerConfig;

// What a client peer says it holds of one resource: a contiguous part, and a bitmap of the pieces behind it.
struct P2PFileInfo {
  std::string resId;
  uint64_t init = 0;  // the contiguous part is [init, front)
  uint64_t front = 0;
  uint32_t remainCnt = 0;  // pieces that the bitmap describes
  std::string bitmap;      // least significant bit first
};

// The record of a node that is another client.
struct P2PNodeInfo : PeerNodeInfo {
  P2PNodeInfo() { nodeType = PeerNodeType::kP2p; }

  // `end` is inclusive. Behind the contiguous part, only the piece that holds `start` is tested.
  bool isPeerHaveRange(const std::string& resId, uint64_t start, uint64_t end, const ServerConfig& config) const;

  uint32_t lanSubStreamNum = 0;
  uint64_t rangeWindowStart = 0;  // [start, end) of its current resource; empty when it has announced none
  uint64_t rangeWindowEnd = 0;
  std::vector<P2PFileInfo> fileInfos;  // replaced by each of its pings
};

}  // namespace kelt_pcdn::main_access
