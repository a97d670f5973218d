#pragma once

#include <cstdint>
#include <map>

#include "base/log_limit.h"
#include "peer/nodes/node_sender.h"
#include "peer/nodes/peer_pinger.h"
#include "peer/nodes/peer_table.h"
#include "protocol/messages/peer_messages.h"

namespace kelt_pcdn::main_access {

// Opens UDP paths through NATs, on "pcdn_main". We send to the peer, which opens our NAT, and ask its NAT-traversal
// server to make it send to us, which opens its own. Whichever message gets through first completes the punch.
//
// A punch is believed about where a client peer is now, if it comes from one of the peer's hosts: NATs re-map ports.
// An edge node moves only once the new address has answered a check (see PeerPinger). A permit that we did not ask
// for makes a record, since a server may relay a call from a peer that we have no record of; but anyone can send
// one, so such a peer is not confirmed until it answers our ping, and gives way until then. A permit from a caller
// that we punched is one that we asked for.
class HolePuncher {
 public:
  static constexpr uint32_t kMaxPeersPerPass = 15;
  static constexpr uint32_t kAttempts = 3;
  static constexpr uint32_t kAttemptGapMs = 2000;
  static constexpr size_t kCallsKept = 64;
  static constexpr uint32_t kCallKeptMs = kAttempts * kAttemptGapMs;  // Where we punched a caller, for its answer.

  HolePuncher(const NodeContext& context, PeerTable& table, const NodeSender& sender, PeerPinger& pinger)
      : context_(context), table_(table), sender_(sender), pinger_(pinger) {}

  // Makes the attempts that are due, and gives up on the peers that have answered none.
  void CheckPeerPunch(uint32_t now);

  void onPeerPunchReq(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source, uint32_t now);
  void onPeerPunchRsp(const vex_vp2p::PtlPunchNodeRsp& reply, const common::SockAddr& source, uint32_t now);
  void onSomeoneCallYou(PeerNodeInfo caller, uint32_t now);

 private:
  enum class Verdict { kPermit, kRefuse, kIgnore };

  void attempt(PeerNodeInfo& node, uint32_t now);
  void giveUp(const PeerNodeInfo& node, uint32_t now);
  Verdict admitAwaited(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source, uint32_t now);
  Verdict admitStranger(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source, uint32_t now);
  void onAwaitedPermit(uint64_t peerId, const common::SockAddr& source, uint32_t now);
  void onUnaskedPermit(const vex_vp2p::PtlPunchNodeRsp& reply, const common::SockAddr& source, uint32_t now);
  void onRefusal(uint64_t peerId);
  bool isForUs(uint64_t toPeerId, const common::SockAddr& source, uint32_t now);
  bool mustCheck(const PeerNodeInfo& node, const common::SockAddr& source) const;
  bool fromNewHost(const vex_vp2p::PtlPunchNodeReq& request, const common::SockAddr& source, uint32_t now);
  bool answersOurCall(uint64_t peerId, const common::SockAddr& source, uint32_t now);

  void sendICallSomeoneReq(const PeerNodeInfo& node) const;
  void SendPunchReq(PeerNodeInfo& node, uint32_t now) const;
  void ReplyPunchRsp(const vex_vp2p::PtlPunchNodeReq& request, bool permit, const common::SockAddr& source,
                     uint32_t now) const;

  const NodeContext context_;
  PeerTable& table_;
  const NodeSender& sender_;
  PeerPinger& pinger_;
  LogLimit misdirected_log_;
  LogLimit missing_log_;  // punches from edge nodes that we have no record of
  struct Call {
    common::SockAddr to;
    uint32_t at = 0;
  };
  std::map<uint64_t, Call> calls_;  // the relayed callers that we punched, by id
};

}  // namespace kelt_pcdn::main_access
