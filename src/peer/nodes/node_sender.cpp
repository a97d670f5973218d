#include "peer/nodes/node_sender.h"

#include "base/log.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "protocol/messages/peer_messages.h"

namespace kelt_pcdn::main_access {
namespace {

vex_vp2p::PeerLeaveNetwork leaveNotice(const SdkInfo& self, PeerLeaveReason reason) {
  vex_vp2p::PeerLeaveNetwork notice;
  notice.fromPeerId = self.getMyId();
  notice.reason = static_cast<uint8_t>(reason);
  notice.appId = self.getAppId();
  return notice;
}

}  // namespace

const char* PeerLeaveReasonName(PeerLeaveReason reason) {
  switch (reason) {
    case PeerLeaveReason::kLeaveNet: return "leaveNet";
    case PeerLeaveReason::kKickPeer: return "kickPeer";
    case PeerLeaveReason::kDisableP2P: return "disableP2P";
    case PeerLeaveReason::kInvalidNode: return "invalidNode";
    case PeerLeaveReason::kResource404: return "resource404";
  }
  return "unknow";
}

void NodeSender::SendToNode(vex_vp2p::BaseMsg& message, PeerNodeInfo& node, bool isWan) const {
  if (transport_(message, scrambles(node.nodeType), node.address(context_.self.isIpv6Enable(), isWan))) {
    node.countSentMsg(message.getCmd());
  }
}

void NodeSender::SendToAddr(PeerNodeInfo* node, const common::SockAddr& address, vex_vp2p::BaseMsg& message) const {
  if (node) node->countSentMsg(message.getCmd());
  transport_(message, node && scrambles(node->nodeType), address);
}

void NodeSender::sendToKind(PeerNodeType type, const common::SockAddr& address, vex_vp2p::BaseMsg& message) const {
  transport_(message, scrambles(type), address);
}

void NodeSender::sendToStunServer(const common::SockAddr& address, vex_vp2p::BaseMsg& message) const {
  transport_(message, context_.config.isOn(ConfigKey::kScrambleStun), address);
}

bool NodeSender::mayReachStranger(const common::SockAddr& address, uint32_t now) const {
  if (strangers_.pass(address, now)) return true;
  if (const auto heldBack = held_back_log_.pass(now)) {
    LOG_WARN("[node] hold back what %s would get, it has not answered us; %u more since", address.Format(), *heldBack);
  }
  return false;
}

void NodeSender::notifyPartnerLeaveP2pNet(PeerNodeInfo& node, PeerLeaveReason reason) const {
  LOG_INFO("[node] send %s peer leave to %llu, reason %u %s ip %s", node.nodeTypeName(), node.peerId, reason,
           PeerLeaveReasonName(reason), node.ToString());
  auto notice = leaveNotice(context_.self, reason);
  SendToNode(notice, node);
}

void NodeSender::notifyPartnerLeaveP2pNet(const common::SockAddr& address, PeerLeaveReason reason) const {
  if (address.isEmpty()) return;
  auto notice = leaveNotice(context_.self, reason);
  SendToAddr(nullptr, address, notice);
  LOG_DEBUG("[node] send peer leave to ip %s reason %u %s", address.Format(), reason, PeerLeaveReasonName(reason));
}

bool NodeSender::scrambles(PeerNodeType type) const {
  switch (type) {
    case PeerNodeType::kPcdn: return context_.config.isOn(ConfigKey::kScrambleEdge);
    case PeerNodeType::kP2p: return context_.config.isOn(ConfigKey::kScrambleClient);
  }
  return false;
}

}  // namespace kelt_pcdn::main_access
