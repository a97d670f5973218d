#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/log_limit.h"
#include "peer/nodes/node_context.h"
#include "peer/nodes/peer_node_info.h"

namespace kelt_pcdn::main_access {

// Where each peer stands, on "pcdn_main":
//
//   listed by the tracker --> punching --> punched <-- reachable without a punch, or it punched us
//                                 `------> failed, and barred for a while
//
// Only ids are kept here. The records are in the channel manager's tables, which this class keeps in step: a peer
// that is neither punching nor punched has none.
//
// Peer ids are no secret (ours is in every punch, an edge node's in every tracker answer), and a datagram proves
// nothing but its source. So what we hold of a known peer changes only for a message from one of its hosts.
class PeerTable {
 public:
  struct Punched {
    PeerNodeType type;
    bool isActive;  // we sought the peer out; each side has a limit of its own
    // False for a peer that sent a permit that we had not asked for, until it answers one of our pings: anyone can
    // send such a permit, with any id, from any source.
    bool confirmed = true;
    uint32_t since = 0;
  };

  explicit PeerTable(const NodeContext& context) : context_(context) {}

  const std::map<uint64_t, PeerNodeType>& punchingPeers() const { return punching_; }
  const std::map<uint64_t, Punched>& punchedPeers() const { return punched_; }
  const std::map<uint64_t, uint32_t>& punchFailedPeers() const { return failed_; }  // with the time of the failure

  bool isPunched(uint64_t peerId) const { return punched_.contains(peerId); }
  // Empty when the peer is not in that state.
  PeerNodePtr punchingNode(uint64_t peerId) const;
  PeerNodePtr punchedNode(uint64_t peerId) const;
  // Whatever its state.
  PeerNodePtr knownNode(uint64_t peerId) const;

  // Whether a message that names the peer may change what we hold of it: true for a peer that we do not know, and
  // for one of whose hosts `source` is (at any port, since NATs re-map). A barred peer has no host that we know.
  // Counts and logs the messages that may not.
  bool isFromPeer(uint64_t peerId, const common::SockAddr& source) const;
  // Of the node, by the rule of PeerNodeInfo::isAt and isExactlyAt.
  bool isAt(const PeerNodeInfo& node, const common::SockAddr& source) const;
  bool isExactlyAt(const PeerNodeInfo& node, const common::SockAddr& source) const;
  // Counts a message about a peer that is dropped for what it is or where it came from.
  void countDropped() const;
  // Since the start: the count of kPeerMessagesDropped, which no report carries.
  uint64_t droppedMessages() const { return dropped_; }

  // No room for another peer of our own choosing.
  bool IsPunchingFull() const;
  // No room for another peer that comes to us.
  bool IsPunchedFull() const;

  void startPunching(const PeerNodePtr& node);
  // Keeps the record.
  void stopPunching(uint64_t peerId) { punching_.erase(peerId); }
  void dropPunching(uint64_t peerId);
  void failPunching(uint64_t peerId, uint32_t now);
  void CheckClearPunchFailedPeerNode(uint32_t now);

  // Stores the record, ends its punching, and lists it in the channel of every resource that it holds.
  void AddPunchedPeer(const PeerNodePtr& node, bool isActive, uint32_t now, bool confirmed = true);
  bool isConfirmed(uint64_t peerId) const;
  // The peer has answered one of our pings.
  void confirm(uint64_t peerId);
  // Whether a peer that comes to us could be let in, once one of those that are not confirmed had given way.
  bool hasRoomForPassive() const;
  // The same, and the oldest of those that are not confirmed gives way where that is needed.
  bool makeRoomForPassive();
  // The peer came to us, and was not found by the tracker or by us.
  bool cameToUs(uint64_t peerId) const;
  // Notes a message from a punched peer.
  void UpdatePeerInteract(uint64_t peerId, vex_vp2p::Command command, uint32_t now);
  // The node no longer serves this resource. True when that leaves it with none.
  bool takeResource(PeerNodeInfo& node, const std::string& resId);
  // Removes the peer from every channel, and its record.
  void dropPunched(uint64_t peerId);

  // Whatever its state.
  void forget(uint64_t peerId);
  void clear();

 private:
  const NodeContext context_;
  std::map<uint64_t, PeerNodeType> punching_;
  std::map<uint64_t, Punched> punched_;
  std::map<uint64_t, uint32_t> failed_;
  uint32_t active_punched_num_ = 0;
  mutable LogLimit drop_log_;
  mutable uint64_t dropped_ = 0;
};

// Visits the ids in ascending order. A visit may remove its own peer, and no other.
template <typename State, typename Visit>
void forEachPeer(const std::map<uint64_t, State>& peers, Visit visit) {
  for (auto next = peers.begin(); next != peers.end();) visit(uint64_t{(next++)->first});
}

}  // namespace kelt_pcdn::main_access
