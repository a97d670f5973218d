#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/event_bus.h"
#include "base/sock_addr.h"

// The events made of plain values. Those that carry peer records are in peer/peer_events.h.
namespace kelt_pcdn::main_access {

/// A peer failed a transfer: it no longer counts as holding the resource.
struct DeletePeerNodeEvent : Event<EventType::kDeletePeerNode> {
  uint64_t peerId = 0;
  std::string resId;
};

/// The tracker has told a resource's size.
struct ResFileSizeUpdateEvent : Event<EventType::kResFileSizeUpdate> {
  std::string resId;
  uint64_t fileSize = 0;
};

/// The tracker connection has no address left to try.
struct RequestFetchTrackerEvent : Event<EventType::kRequestFetchTracker> {};

/// The tracker has pushed configuration.
struct ReceiveConfigCtrlReqEvent : Event<EventType::kReceiveConfigCtrlReq> {
  std::string_view frame;  ///< Unscrambled; valid during delivery.
};

/// Nobody waits for this resource's peer list any more.
struct CancelGetPeerListEvent : Event<EventType::kCancelGetPeerList> {
  std::string resId;
};

struct CancelGetP2PPeerListEvent : Event<EventType::kCancelGetP2PPeerList> {
  std::string resId;
};

/// The NAT-traversal server has stopped answering.
struct StunServerSilentEvent : Event<EventType::kStunServerSilent> {};

/// No NAT-traversal server address is left to try.
struct StunServersExhaustedEvent : Event<EventType::kStunServersExhausted> {};

/// A NAT-traversal server has told our public address.
struct StunEventUpadateNatAddr : Event<EventType::kStunUpdateNatAddr> {
  uint32_t natIp = 0;
  uint16_t natPort = 0;
};

/// A peer has answered a ping.
struct UpdatePeerInteractInfo : Event<EventType::kUpdatePeerInteractInfo> {
  uint64_t peerId = 0;
  uint8_t flag = 0;
  uint32_t sent = 0;
  uint32_t received = 0;
};

/// A running transfer's answers or data come from another port of its edge node's IP.
struct PeerSpeaksElsewhereEvent : Event<EventType::kPeerSpeaksElsewhere> {
  uint64_t peerId = 0;
  common::SockAddr at;
};

}  // namespace kelt_pcdn::main_access
