#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer/nodes/peer_node_info.h"
#include "peer/tracker_result.h"

namespace kelt_pcdn::main_access {

// The outcome of one peer-list query, as the tracker connection hands it to the query's callback.
struct PCDNPeerListQueryRsp {
  PeerNodeType nodeType = PeerNodeType::kPcdn;
  TrackerResult retCode = TrackerResult::kOk;
  std::string uniKey;
  std::string resId;
  std::vector<PeerNodeInfo> peers;  // in the tracker's order
  uint64_t fileSize = 0;
  uint32_t queryInterval = 0;  // ms that the tracker wants us to wait before asking about this resource again
};

}  // namespace kelt_pcdn::main_access
