#pragma once

#include <cstdint>

#include "base/event_bus.h"
#include "peer/nodes/node_sender.h"
#include "peer/nodes/p2p_node_info.h"
#include "peer/nodes/peer_table.h"
#include "protocol/messages/peer_messages.h"

namespace kelt_pcdn::main_access {

// Watches the paths to punched peers, on "pcdn_main". Our pings measure the round trip; theirs say how much they sent,
// which gives the loss. A peer that falls silent or says goodbye is dropped. Only a peer's hosts speak for it, and
// only an answer to a ping of ours measures anything.
class PeerPinger {
 public:
  static constexpr uint32_t kSilenceLimitMs = 7000;

  PeerPinger(const NodeContext& context, PeerTable& table, const NodeSender& sender, const EventSender& events)
      : context_(context), table_(table), sender_(sender), events_(events) {}

  void PingPunchedPeers(uint32_t now);
  void PingPeerNow(uint64_t peerId, uint32_t now);
  void CheckPeerTimeout(uint32_t now);

  void onFcePeerPingReq(const vex_vp2p::PeerPingReq& ping, const common::SockAddr& source, uint32_t now);
  void onFcePeerPingRsp(const vex_vp2p::PeerPingRsp& answer, const common::SockAddr& source, uint32_t now);
  void onP2pPeerPingReq(const vex_vp2p::PeerPingReq2& ping, const common::SockAddr& source, uint32_t now);
  void onP2pPeerPingRsp(const vex_vp2p::PeerPingRsp2& answer, const common::SockAddr& source, uint32_t now);
  void onPeerLeaveNetwork(const vex_vp2p::PeerLeaveNetwork& notice, const common::SockAddr& source, uint32_t now);

 private:
  void SendPingReq(PeerNodeInfo& node, uint32_t now);
  bool isAnswerToUs(PeerNodeInfo& node, uint32_t echoedStamp, const common::SockAddr& source) const;
  bool isOfType(uint64_t punchedId, PeerNodeType type, const char* typeName) const;
  template <typename Answer>
  bool takePingAnswer(const Answer& answer, PeerNodeType type, const common::SockAddr& source, uint32_t now);
  void takeFileRecords(const std::shared_ptr<P2PNodeInfo>& node, const vex_vp2p::PeerPingReq2& ping);

  const NodeContext context_;
  PeerTable& table_;
  const NodeSender& sender_;
  const EventSender& events_;
};

}  // namespace kelt_pcdn::main_access
