#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer/nodes/peer_pinger.h"
#include "peer/nodes/peer_table.h"

namespace kelt_pcdn::main_access {

struct PCDNPeerListQueryRsp;

// Decides about each peer that the tracker lists: use it at once, punch it first, or pass it over. On "pcdn_main".
class PeerIntake {
 public:
  PeerIntake(const NodeContext& context, PeerTable& table, PeerPinger& pinger)
      : context_(context), table_(table), pinger_(pinger) {}

  // Answers with the peers that can be used already.
  std::vector<PeerNodePtr> takePeers(const PCDNPeerListQueryRsp& answer, uint32_t now);

 private:
  PeerNodePtr takePeer(const PeerNodeInfo& listed, const std::string& resId, uint32_t now);
  bool needsPunch(PeerNodeInfo& node) const;
  bool isImpostor(const PeerNodeInfo& listed) const;

  const NodeContext context_;
  PeerTable& table_;
  PeerPinger& pinger_;
};

}  // namespace kelt_pcdn::main_access
