/*
 * Sorts the peers of a tracker answer into those usable at once, those to punch first and those
 * passed over. takePeers filters out nodes without a route or with a failed punch, and takePeer
 * settles the rest: known peers gain resources, open ones enter the table and are pinged, others
 * start punching. The peer table holds the shared state, so a peer already in it is extended, not
 * started anew.
 */
#include "peer/nodes/peer_intake.h"

#include "base/log.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "peer/channels/res_channel_mgr.h"
#include "peer/servers/peer_list_query_rsp.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kNatFullCone = 9;
constexpr uint32_t kNatNone = 8;  // full cone, and not even translated

// An IPv4 address counts only along with a server that can ask the node to call back; an IPv6
// address is enough alone.
bool hasRoute(const PeerNodeInfo& node) {
  return (!node.wanAddr.isEmpty() && !node.stunAddr.isEmpty()) || !node.ipv6Addr.isEmpty();
}

void addResources(PeerNodeInfo& node, const PeerNodeInfo& from) {
  for (const auto& [resId, ranges] : from.resRanges) node.AddResRange(resId, ranges);
}

size_t rangeCount(const PeerNodeInfo& node, const std::string& resId) {
  const auto held = node.resRanges.find(resId);
  return held != node.resRanges.end() ? held->second.size() : 0;
}

}  // namespace

std::vector<PeerNodePtr> PeerIntake::takePeers(const PCDNPeerListQueryRsp& answer, uint32_t now) {
  std::vector<PeerNodePtr> usable;
  for (const PeerNodeInfo& listed : answer.peers) {
    // Ends the whole answer, including peers further down that would need no punch.
    if (table_.IsPunchingFull()) break;
    if (!hasRoute(listed) || table_.punchFailedPeers().contains(listed.peerId)) continue;
    if (PeerNodePtr node = takePeer(listed, answer.resId, now)) usable.push_back(std::move(node));
  }
  return usable;
}

PeerNodePtr PeerIntake::takePeer(const PeerNodeInfo& listed, const std::string& resId, uint32_t now) {
  const uint64_t peerId = listed.peerId;
  // Comes before isPunched, so that the listed record is then judged as a new peer, not merged
  // into the impostor's.
  if (isImpostor(listed)) table_.dropPunched(peerId);
  if (table_.isPunched(peerId)) {
    PeerNodePtr known = context_.channels.GetPeerNode(peerId, PeerNodeType::kPcdn);
    if (!known) return nullptr;
    addResources(*known, listed);
    context_.channels.AddPunchedPeer(resId, PeerNodeType::kPcdn, known);
    return known;
  }

  PeerNodePtr node = std::make_shared<PeerNodeInfo>(listed);
  const PeerNodePtr beingPunched = table_.punchingNode(peerId);
  if (!needsPunch(*node)) {
    if (beingPunched) addResources(*node, *beingPunched);  // other channels are waiting for it too
    table_.AddPunchedPeer(node, /*isActive=*/true, now);
    pinger_.PingPeerNow(peerId, now);
    return node;
  }

  // An attempt already running keeps its record, times and count, and only gains the resources
  // listed now.
  if (beingPunched) {
    addResources(*beingPunched, listed);
  } else {
    table_.startPunching(node);
    LOG_DEBUG("[node] peer info, %s res_id %s rangeNum %zu wanSubstreamNum %u", node->ToString(), resId,
              rangeCount(*node, resId), node->upSubStreamNum);
  }
  return nullptr;
}

// A peer that came to us is whoever first claimed its id. The tracker knows where the listed one is.
bool PeerIntake::isImpostor(const PeerNodeInfo& listed) const {
  if (!table_.cameToUs(listed.peerId)) return false;
  const PeerNodePtr claimant = table_.punchedNode(listed.peerId);
  // A claimant without a record to compare fails the test as well.
  if (claimant && table_.isAt(listed, claimant->address(context_.self.isIpv6Enable()))) return false;
  LOG_WARN("[node] peer %llu came to us from a host that the tracker does not list, forget it", listed.peerId);
  return true;
}

// Also fills in the node's HTTP endpoints: a node that serves HTTP is open to anyone.
bool PeerIntake::needsPunch(PeerNodeInfo& node) const {
  // Read before the IPv6 exit, so that the endpoints are filled in for such nodes too.
  if (const auto text = node.extInfo.find(node.httpKey); text != node.extInfo.end()) {
    node.httpEndpoints = parseHttpEndpoints(text->second);
  }
  if (!node.ipv6Addr.isEmpty() && context_.self.isIpv6Enable()) return false;

  // The configured port is a fallback for nodes that declare HTTP but list no usable endpoint.
  if (node.httpEndpoints.empty() && (node.capabilityFlags & PeerNodeInfo::kCapabilityHttp) != 0) {
    const auto port = static_cast<uint16_t>(context_.config.GetConfig(ConfigKey::kPeerHttpPort));
    node.httpEndpoints.emplace_back(node.wanAddr.getIPAddress(), port);
  }
  if (!node.httpEndpoints.empty()) {
    node.UpdatePeerProtocolType(PeerNodeInfo::kProtocolHttp);
    return false;
  }

  const bool fullCone = node.natType == kNatFullCone || node.natType == kNatNone;
  // With kPunchFullCone off, natType 9 needs no punch and natType 3 does; with it on, both do.
  return !fullCone || context_.config.isOn(ConfigKey::kPunchFullCone);
}

}  // namespace kelt_pcdn::main_access
