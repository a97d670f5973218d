#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/event_bus.h"
#include "base/log_limit.h"
#include "peer/nodes/node_sender.h"
#include "peer/nodes/p2p_node_info.h"
#include "peer/nodes/peer_table.h"
#include "protocol/messages/peer_messages.h"

namespace kelt_pcdn::main_access {

// Watches the paths to punched peers, on "pcdn_main". Our pings measure the round trip; theirs say how much they sent,
// which gives the loss. A peer that falls silent or says goodbye is dropped. Only a peer's hosts speak for it, and
// only an answer to a ping of ours measures anything.
//
// A node moves only to an address that has answered a ping sent there, which takes a receiver at that address, and
// never while the address that it has still answers: another host behind the same NAT can speak from its own port of
// the node's IP, and answer there too, but it is not the node while the node answers where it is.
class PeerPinger {
 public:
  static constexpr uint32_t kSilenceLimitMs = 7000;
  // How long a check of an address waits for the answers of both addresses: a few of the node's round trips, within
  // these bounds, so that a transfer in progress outlives a NAT that re-maps the node's port. An edge node is pinged
  // at its address more than once meanwhile, so that one lost ping does not hand its record to a neighbour. A node
  // that never answered where it is moves at once.
  static constexpr uint32_t kMinAddressCheckMs = 200;
  static constexpr uint32_t kAddressCheckMs = 1500;
  static constexpr uint32_t kAddressCheckRoundTrips = 4;
  static constexpr size_t kAddressCheckPings = 2;

  PeerPinger(const NodeContext& context, PeerTable& table, const NodeSender& sender, const EventSender& events)
      : context_(context), table_(table), sender_(sender), events_(events) {}

  void PingPunchedPeers(uint32_t now);
  void PingPeerNow(uint64_t peerId, uint32_t now);
  void CheckPeerTimeout(uint32_t now);
  // Pings the nodes under a check at their addresses again, and settles the checks that can be decided. Often.
  void FollowAddressChecks(uint32_t now);

  void onFcePeerPingReq(const vex_vp2p::PeerPingReq& ping, const common::SockAddr& source, uint32_t now);
  void onFcePeerPingRsp(const vex_vp2p::PeerPingRsp& answer, const common::SockAddr& source, uint32_t now);
  void onP2pPeerPingReq(const vex_vp2p::PeerPingReq2& ping, const common::SockAddr& source, uint32_t now);
  void onP2pPeerPingRsp(const vex_vp2p::PeerPingRsp2& answer, const common::SockAddr& source, uint32_t now);
  void onPeerLeaveNetwork(const vex_vp2p::PeerLeaveNetwork& notice, const common::SockAddr& source, uint32_t now);

  // The node spoke from `candidate`, which is not the address that we send to: asks whether it receives there, and
  // whether it still answers where it is. One check at a time.
  void checkAddress(PeerNodeInfo& node, const common::SockAddr& candidate, uint32_t now);
  // A running transfer's answers or data, which carry its id, came from `source`.
  void onTransferFromElsewhere(uint64_t peerId, const common::SockAddr& source, uint32_t now);

 private:
  void SendPingReq(PeerNodeInfo& node, uint32_t now);
  template <typename Ping>
  Ping pingTo(const PeerNodeInfo& node, uint32_t stamp) const;
  // Whether the answer was to the check of an address; it then counts for nothing else.
  bool takeCheckAnswer(PeerNodeInfo& node, uint32_t echoedStamp, const common::SockAddr& source, uint32_t now);
  void settleAddressCheck(PeerNodeInfo& node, uint32_t now);
  size_t pingsSinceCheck(const PeerNodeInfo& node, uint32_t sentBy) const;
  void moveTo(PeerNodeInfo& node, const common::SockAddr& address, uint32_t now);
  std::optional<uint32_t> answeredPing(PeerNodeInfo& node, uint32_t echoedStamp, const common::SockAddr& source,
                                       uint32_t now);
  bool isOfType(uint64_t punchedId, PeerNodeType type, const char* typeName) const;
  template <typename Answer>
  bool takePingAnswer(const Answer& answer, PeerNodeType type, const common::SockAddr& source, uint32_t now);
  void takeFileRecords(const std::shared_ptr<P2PNodeInfo>& node, const vex_vp2p::PeerPingReq2& ping);

  const NodeContext context_;
  PeerTable& table_;
  const NodeSender& sender_;
  const EventSender& events_;
  std::vector<uint64_t> checking_;  // peers that had a check open when last seen
  LogLimit unpunched_log_;          // pings from peers that are not punched, which anyone can send
};

}  // namespace kelt_pcdn::main_access
