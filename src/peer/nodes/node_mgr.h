#pragma once

#include <cstdint>
#include <memory>

#include "base/task_scope.h"
#include "peer/nodes/hole_puncher.h"
#include "peer/nodes/node_context.h"
#include "peer/nodes/peer_finder.h"
#include "peer/nodes/resource_reaper.h"
#include "peer/peer_events.h"

namespace common {
class UdpProtocol;
}

namespace kelt_pcdn::main_access {

// Keeps the peers through which the engine downloads. It owns the clock, the socket and the event wiring, and leaves
// the decisions to its parts:
//
//   PeerFinder      asks the tracker              HolePuncher  opens paths through NATs
//   PeerIntake      sorts the listed peers        PeerPinger   measures paths and notices dead ones
//   ResourceReaper  ends unused resources         PeerTable    knows where each peer stands
//
// Lives on "pcdn_main"; "pcdn_udp" only decodes its messages. Stop the UDP endpoint before destroying it.
class NodeMgr : public EventHandler {
 public:
  using CallbackRecord = main_access::CallbackRecord;

  // Without an endpoint nothing is sent or received.
  NodeMgr(std::shared_ptr<common::UdpProtocol> udp, const std::shared_ptr<common::WorkThread>& thread,
          const NodeContext& context);

  // Carries the peer-list queries and their cancellations to the tracker connection.
  EventSender& events() { return events_; }

  // Says goodbye to every punched peer, and forgets all peers.
  void Leave();
  // Forgets them without a word.
  void onNetworkChanged();
  void Print() const;

  // These concern punched peers; for any other they do nothing, or answer 0.
  void sendMsg(uint64_t peerId, vex_vp2p::BaseMsg& message);
  uint32_t GetPeerUpSubStream(uint64_t peerId) const;
  void UpdatePeerUpSubStream(uint64_t peerId, uint32_t count);
  uint32_t GetPeerRtt(uint64_t peerId) const;

  bool IsPunchingEmpty() const { return table_.punchingPeers().empty(); }
  bool DeleteLongestUseFileInfo() { return reaper_.DeleteLongestUseFileInfo(); }

 private:
  void Init();
  template <typename Part, typename Message>
  void onUDPMessage(Part& part, void (Part::*handler)(const Message&, const common::SockAddr&, uint32_t now));

  void OnFetchPeerNodeEvent(const FetchPeerNodeEvent& event);
  void QueryPeerNodeInfo(const QueryPeerNodeEvent& event);
  void OnDeleteCallbackEvent(const DeleteCallbackEvent& event);
  void DeletePunchedPeer(const DeletePeerNodeEvent& event);
  void OnGetFileSizeEvent(const GetFileSizeEvent& event);
  void onStunServerSilent(const StunServerSilentEvent& event);
  void onSomeoneCallYou(const StunEventSomeOneCallYou& event);
  void onPeerSpeaksElsewhere(const PeerSpeaksElsewhereEvent& event);

  void OnFastTimer();
  void OnSecondTimer();

  const std::shared_ptr<common::UdpProtocol> udp_;
  const NodeContext context_;
  EventSender events_;
  PeerTable table_{context_};
  QueryCallbacks callbacks_;
  NodeSender sender_;
  PeerPinger pinger_{context_, table_, sender_, events_};
  HolePuncher puncher_{context_, table_, sender_, pinger_};
  PeerIntake intake_{context_, table_, pinger_};
  ResourceReaper reaper_{context_, table_, sender_, callbacks_, events_};
  PeerFinder finder_;

  uint32_t last_punch_check_time_ = 0;
  uint32_t last_ping_round_time_ = 0;
  uint32_t second_tick_ = 0;

  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
