#include "peer/nodes/hole_puncher.h"

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "peer/nodes/p2p_node_info.h"
#include "protocol/messages/nat_messages.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr auto kOwnNodeType = static_cast<uint8_t>(PeerNodeType::kP2p);

struct PunchStats {
  GlobalStat started, succeeded, failed, refused, duration;
};

constexpr PunchStats statsOf(PeerNodeType type) {
  using enum GlobalStat;
  if (type == PeerNodeType::kPcdn) {
    return {kEdgePunches, kEdgePunchesSucceeded, kEdgePunchesFailed, kEdgePunchesRefused, kEdgePunchMs};
  }
  return {kClientPunches, kClientPunchesSucceeded, kClientPunchesFailed, kClientPunchesRefused, kClientPunchMs};
}

template <typename Message>
PeerNodeType senderTypeOf(const Message& message) {
  return static_cast<PeerNodeType>(message.senderNodeType);
}

// No NAT lies between us if the request comes from the address that its sender calls its own.
bool cameOverLan(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source) {
  return source.isV4Mapped() && source.ipv4() == request.localIp;
}

// The source is where the peer is. Its local address is only claimed, so it counts only when the punch came from
// that host, and then the source's port is the one that answers: whatever a record holds becomes one of the peer's
// hosts, or is sent to.
void takeAddresses(PeerNodeInfo& node, const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source) {
  (source.isV4Mapped() ? node.wanAddr : node.ipv6Addr) = source;
  node.isWan = !cameOverLan(request, source);
  if (!node.isWan) node.lanAddr = source;
}

void logMissingNode(uint64_t peerId, uint32_t heldBack = 0) {
  LOG_ERROR("[NodeMgr] NOT FOUND node info, peerid:%llu; %u more since", peerId, heldBack);
}

void logArrival(const vex_vp2p::PtlPunchNodeReq& request) {
  LOG_INFO("[node] recv onPunchNodeReq fromPeerId %llu local[%s:%u] Nat[%s:%u]", request.fromPeerId,
           Utils::ipToString(request.localIp), request.localPort, Utils::ipToString(request.natIp), request.natPort);
}

}  // namespace

void HolePuncher::CheckPeerPunch(uint32_t now) {
  uint32_t handled = 0;
  forEachPeer(table_.punchingPeers(), [&](uint64_t peerId) {
    const PeerNodePtr node = handled < kMaxPeersPerPass ? table_.punchingNode(peerId) : nullptr;
    if (!node) return;
    if (node->punchTimes > kAttempts) {
      giveUp(*node, now);
    } else if (node->lastPunchTime == 0 || isTimeAfter(now, node->lastPunchTime + kAttemptGapMs)) {
      attempt(*node, now);
      ++handled;
    }
  });
}

// The round after the last attempt sends nothing: it marks the end of the wait for that attempt's answer.
void HolePuncher::attempt(PeerNodeInfo& node, uint32_t now) {
  if (node.punchTimes < kAttempts) {
    sendICallSomeoneReq(node);
    SendPunchReq(node, now);
  }
  if (node.punchTimes == 0) context_.stats.current().addStat(statsOf(node.nodeType).started, 1);
  ++node.punchTimes;
  node.lastPunchTime = now;
}

void HolePuncher::giveUp(const PeerNodeInfo& node, uint32_t now) {
  LOG_DEBUG("[node] punch failed, %s peerid: %llu", node.nodeTypeName(), node.peerId);
  context_.stats.current().addStat(statsOf(node.nodeType).failed, 1);
  table_.failPunching(node.peerId, now);
}

void HolePuncher::onPeerPunchReq(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source,
                                 uint32_t now) {
  const uint64_t peerId = request.fromPeerId;
  if (!isForUs(request.toPeerId, source, now) || fromNewHost(request, source, now) ||
      !table_.isFromPeer(peerId, source)) {
    return;
  }
  table_.UpdatePeerInteract(peerId, request.getCmd(), now);

  if (table_.isPunched(peerId)) {
    logArrival(request);
    if (const PeerNodePtr node = table_.punchedNode(peerId); node && !mustCheck(*node, source)) {
      if (cameOverLan(request, source)) node->isWan = false;
      node->UpdateAddr(source);
    } else if (node) {
      pinger_.checkAddress(*node, source, now);
    }
    ReplyPunchRsp(request, /*permit=*/true, source, now);
    return;
  }

  LOG_DEBUG("[node] punch success, peerid %llu", peerId);
  const bool awaited = table_.punchingPeers().contains(peerId);
  const Verdict verdict = awaited ? admitAwaited(request, source, now) : admitStranger(request, source, now);
  if (verdict == Verdict::kIgnore) {
    // Anyone may introduce itself as an edge node, as often as it likes.
    if (const auto heldBack = missing_log_.pass(now)) {
      logMissingNode(peerId, *heldBack);
    }
    table_.countDropped();
    return;
  }
  logArrival(request);
  ReplyPunchRsp(request, verdict == Verdict::kPermit, source, now);
  pinger_.PingPeerNow(peerId, now);
  if (const PeerNodePtr node = table_.punchedNode(peerId); node && verdict == Verdict::kPermit) {
    if (mustCheck(*node, source)) pinger_.checkAddress(*node, source, now);
  }
}

// An edge node's address is public and fixed: another port of its IP may be another host behind the same NAT, or
// the node behind a NAT that maps it elsewhere, which only an answer there tells apart.
bool HolePuncher::mustCheck(const PeerNodeInfo& node, const common::SockAddr& source) const {
  return node.nodeType == PeerNodeType::kPcdn && !table_.isExactlyAt(node, source);
}

// A client whose public IP changed punches us from a host that its record does not know. It is answered as a new peer
// would be, and moves once it has answered at the new host; until then its record stays as it is.
bool HolePuncher::fromNewHost(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source, uint32_t now) {
  const PeerNodePtr node = table_.punchedNode(request.fromPeerId);
  if (!node || node->nodeType != PeerNodeType::kP2p || table_.isAt(*node, source)) return false;
  ReplyPunchRsp(request, table_.hasRoomForPassive(), source, now);
  pinger_.checkAddress(*node, source, now);
  return true;
}

HolePuncher::Verdict HolePuncher::admitAwaited(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source,
                                               uint32_t now) {
  if (table_.IsPunchingFull()) {
    table_.dropPunching(request.fromPeerId);
    return Verdict::kRefuse;
  }
  const PeerNodePtr node = table_.punchingNode(request.fromPeerId);
  if (!node) return Verdict::kIgnore;

  if (!mustCheck(*node, source)) takeAddresses(*node, request, source);
  table_.AddPunchedPeer(node, /*isActive=*/true, now);
  // Counted by the kind that the sender gives itself; a kind that we do not know is counted nowhere.
  const PeerNodeType claimed = senderTypeOf(request);
  if (claimed == PeerNodeType::kPcdn || claimed == PeerNodeType::kP2p) {
    context_.stats.current().addStat(statsOf(claimed).succeeded, 1);
  }
  return Verdict::kPermit;
}

// Edge nodes come from the tracker: one that introduces itself is not believed, nor given a place.
HolePuncher::Verdict HolePuncher::admitStranger(const vex_vp2p::PtlPunchNodeReq& request,
                                                const common::SockAddr& source, uint32_t now) {
  const bool isClient = senderTypeOf(request) == PeerNodeType::kP2p;
  if (table_.IsPunchedFull() && !(isClient && table_.makeRoomForPassive())) {
    context_.channels.DeletePeerNode(request.fromPeerId, senderTypeOf(request));
    return Verdict::kRefuse;
  }
  if (!isClient) return Verdict::kIgnore;

  const auto node = std::make_shared<P2PNodeInfo>();
  node->peerId = request.fromPeerId;
  takeAddresses(*node, request, source);
  table_.AddPunchedPeer(node, /*isActive=*/false, now);
  return Verdict::kPermit;
}

void HolePuncher::onPeerPunchRsp(const vex_vp2p::PtlPunchNodeRsp& reply, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = reply.fromPeerId;
  if (!isForUs(reply.toPeerId, source, now) || !table_.isFromPeer(peerId, source)) return;
  LOG_INFO("[node] recv onPunchNodeRsp fromPeerId %llu to my %llu isPermit %u ", peerId, reply.toPeerId,
           reply.isPermit);
  table_.UpdatePeerInteract(peerId, reply.getCmd(), now);
  if (table_.isPunched(peerId)) return;

  if (reply.isPermit == 0) {
    onRefusal(peerId);
  } else if (table_.punchingPeers().contains(peerId)) {
    onAwaitedPermit(peerId, source, now);
  } else {
    onUnaskedPermit(reply, source, now);
  }
  pinger_.PingPeerNow(peerId, now);
  if (const PeerNodePtr node = table_.punchedNode(peerId); node && mustCheck(*node, source)) {
    pinger_.checkAddress(*node, source, now);
  }
}

// Nothing refers to the record of a peer that refused us; a later listing makes a new one.
void HolePuncher::onRefusal(uint64_t peerId) {
  const auto awaited = table_.punchingPeers().find(peerId);
  if (awaited == table_.punchingPeers().end()) return;
  context_.stats.current().addStat(statsOf(awaited->second).refused, 1);
  table_.dropPunching(peerId);
}

void HolePuncher::onAwaitedPermit(uint64_t peerId, const common::SockAddr& source, uint32_t now) {
  if (table_.IsPunchingFull()) {
    table_.dropPunching(peerId);
    return;
  }
  const PeerNodePtr node = table_.punchingNode(peerId);
  if (!node) {
    logMissingNode(peerId);
    return;
  }

  if (!mustCheck(*node, source)) {
    node->isWan = true;
    node->UpdateAddr(source);
  }
  const PunchStats keys = statsOf(node->nodeType);
  context_.stats.current().addStat(keys.succeeded, 1);
  context_.stats.current().setStat(keys.duration, Utils::elapsed(node->punchStartTime, now, 1));
  table_.AddPunchedPeer(node, /*isActive=*/true, now);
}

void HolePuncher::onUnaskedPermit(const vex_vp2p::PtlPunchNodeRsp& reply, const common::SockAddr& source,
                                  uint32_t now) {
  if (table_.IsPunchedFull()) {
    context_.channels.DeletePeerNode(reply.fromPeerId, senderTypeOf(reply));
    return;
  }
  const PeerNodePtr node =
      senderTypeOf(reply) == PeerNodeType::kPcdn ? std::make_shared<PeerNodeInfo>() : std::make_shared<P2PNodeInfo>();
  node->peerId = reply.fromPeerId;
  node->UpdateAddr(source);
  table_.AddPunchedPeer(node, /*isActive=*/false, now, /*confirmed=*/answersOurCall(reply.fromPeerId, source, now));
}

// A permit from where we punched a caller answers that punch, however the call reached us.
bool HolePuncher::answersOurCall(uint64_t peerId, const common::SockAddr& source, uint32_t now) {
  const auto call = calls_.find(peerId);
  if (call == calls_.end() || call->second.to.getIPAddress() != source.getIPAddress()) return false;
  const bool inTime = !isTimeAfter(now, call->second.at + kCallKeptMs);
  calls_.erase(call);
  return inTime;
}

// The caller is not stored: its answer makes it a peer that came to us. Only where we punched it is remembered, for
// a while and for a bounded number of callers.
void HolePuncher::onSomeoneCallYou(PeerNodeInfo caller, uint32_t now) {
  if (table_.isPunched(caller.peerId) || !table_.hasRoomForPassive()) return;
  const common::SockAddr to = caller.address(context_.self.isIpv6Enable(), /*useWan=*/true);
  if (!sender_.mayReachStranger(to, now)) return;
  LOG_INFO("[NodeMgr] onSomeoneCallYou, peerid:%llu, addr:%s", caller.peerId, caller.ToString());
  std::erase_if(calls_, [&](const auto& call) { return isTimeAfter(now, call.second.at + kCallKeptMs); });
  if (calls_.size() < kCallsKept || calls_.contains(caller.peerId)) calls_[caller.peerId] = {to, now};
  SendPunchReq(caller, now);
}

// A NAT may have given us the port of a client that the sender still remembers.
bool HolePuncher::isForUs(uint64_t toPeerId, const common::SockAddr& source, uint32_t now) {
  if (toPeerId == context_.self.getMyId()) return true;
  if (const auto heldBack = misdirected_log_.pass(now)) {
    LOG_WARN("[node] drop punch from %s, it is meant for %llu; %u more since", source.Format(), toPeerId, *heldBack);
  }
  table_.countDropped();
  return false;
}

void HolePuncher::sendICallSomeoneReq(const PeerNodeInfo& node) const {
  const LocalAddr own = context_.self.getLocalAddr();
  vex_vp2p::PtlCmdICallSomeOneReq call;
  call.fromPeerId = context_.self.getMyId();
  call.localIp = own.localIp;
  call.localPort = own.localPort;
  call.toPeerId = node.peerId;
  call.peerNatIp = node.wanAddr.ipv4();
  call.peerNatPort = node.wanAddr.getPort();
  call.peerServerPort = node.stunAddr.getPort();
  LOG_INFO("[node] sendICallSomeoneReq from %llu to %s %s stun:%s", call.fromPeerId, node.nodeTypeName(),
           node.ToString(), node.stunAddr.Format());
  sender_.sendToStunServer(node.stunAddr, call);
}

void HolePuncher::SendPunchReq(PeerNodeInfo& node, uint32_t now) const {
  const LocalAddr own = context_.self.getLocalAddr();
  vex_vp2p::PtlPunchNodeReq request;
  request.fromPeerId = context_.self.getMyId();
  request.localIp = own.localIp;
  request.localPort = own.localPort;
  request.natIp = own.natIp;
  request.natPort = own.natPort;
  request.toPeerId = node.peerId;
  request.appId = context_.self.getAppId();
  request.senderNodeType = kOwnNodeType;
  LOG_INFO("[node] PtlPunchNodeReq from %llu to %s %s", request.fromPeerId, node.nodeTypeName(), node.ToString());
  sender_.SendToNode(request, node, /*isWan=*/true);
  if (node.punchStartTime == 0) node.punchStartTime = now;
}

void HolePuncher::ReplyPunchRsp(const vex_vp2p::PtlPunchNodeReq& request, bool permit, const common::SockAddr& source,
                                uint32_t now) const {
  if (!sender_.mayReachStranger(source, now)) return;
  vex_vp2p::PtlPunchNodeRsp reply;
  reply.fromPeerId = context_.self.getMyId();
  reply.toPeerId = request.fromPeerId;
  reply.isPermit = permit ? 1 : 0;
  reply.appId = context_.self.getAppId();
  reply.senderNodeType = kOwnNodeType;
  LOG_DEBUG("[node] reply PtlPunchNodeRsp, peerid: %llu, isPremit: %u", reply.toPeerId, reply.isPermit);
  const bool fromEdgeNode = senderTypeOf(request) == PeerNodeType::kPcdn;
  sender_.sendToKind(fromEdgeNode ? PeerNodeType::kPcdn : PeerNodeType::kP2p, source, reply);
}

}  // namespace kelt_pcdn::main_access
