#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "base/log_limit.h"
#include "base/sock_addr.h"
#include "peer/nodes/node_context.h"
#include "peer/nodes/peer_node_info.h"
#include "peer/nodes/stranger_limit.h"

namespace vex_vp2p {
class BaseMsg;
}

namespace kelt_pcdn::main_access {

enum class PeerLeaveReason : uint8_t {
  kLeaveNet = 0,
  kKickPeer = 1,
  kDisableP2P = 2,
  kInvalidNode = 3,
  kResource404 = 4,
};

const char* PeerLeaveReasonName(PeerLeaveReason reason);

// Sends to nodes: picks the address, scrambles as the node's kind expects, and keeps the count of sent messages that
// our pings report. On "pcdn_main".
class NodeSender {
 public:
  using Transport = std::function<bool(vex_vp2p::BaseMsg&, bool scramble, const common::SockAddr&)>;

  NodeSender(const NodeContext& context, Transport transport) : context_(context), transport_(std::move(transport)) {}

  void SendToNode(vex_vp2p::BaseMsg& message, PeerNodeInfo& node, bool isWan) const;
  void SendToNode(vex_vp2p::BaseMsg& message, PeerNodeInfo& node) const { SendToNode(message, node, node.isWan); }
  // Without a node, the message goes unscrambled.
  void SendToAddr(PeerNodeInfo* node, const common::SockAddr& address, vex_vp2p::BaseMsg& message) const;
  // To a node that may have no record.
  void sendToKind(PeerNodeType type, const common::SockAddr& address, vex_vp2p::BaseMsg& message) const;
  void sendToStunServer(const common::SockAddr& address, vex_vp2p::BaseMsg& message) const;
  // Whether a message that a datagram makes us send may go to an address that has not answered us: see
  // StrangerLimit. Counts it when it may.
  bool mayReachStranger(const common::SockAddr& address, uint32_t now) const;

  void notifyPartnerLeaveP2pNet(PeerNodeInfo& node, PeerLeaveReason reason) const;
  void notifyPartnerLeaveP2pNet(const common::SockAddr& address, PeerLeaveReason reason) const;

 private:
  bool scrambles(PeerNodeType type) const;

  const NodeContext context_;
  const Transport transport_;
  mutable StrangerLimit strangers_;
  mutable LogLimit held_back_log_;
};

}  // namespace kelt_pcdn::main_access
