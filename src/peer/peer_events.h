#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/critical_section.h"
#include "base/events.h"
#include "base/sock_addr.h"
#include "peer/channels/channel_info.h"
#include "peer/nodes/peer_node_info.h"

// The events whose payloads are peer types. The others are in base/events.h.
namespace kelt_pcdn::main_access {

struct PCDNPeerListQueryRsp;

// A task wants peers. Nothing comes back: they appear in the resource's channel.
struct FetchPeerNodeEvent : Event<EventType::kFetchPeerNode> {
  ChannelInfo channelInfo;
  PeerNodeType nodeType = PeerNodeType::kPcdn;
  bool urgent = false;
  uint32_t taskId = 0;
  std::string text;
};

enum class PeerQueryResult : uint32_t {
  kOk = 0,
  kTrackerBusy = 0x10000,      // the tracker answered -2007
  kNoSuchResource = 0x20000,   // -2001
  kNoPeerAvailable = 0x30000,  // -2017
  kNotSent = 0x40000,
  kTimedOut = 0x50000,
  kAbandoned = 0x60000,  // the resource was deleted, or none of its peers is being punched
  kRefused = 0x130000,   // any other refusal
  kNotStarted = 0x140000,
};

// One peer, as handed to the callback of a query.
struct CallbackRecord {
  uint64_t peerId = 0;
  uint16_t protocolFlags = 0;  // the better of the node's capabilities
  common::SockAddr address;
};

using PeerQueryCallback = std::function<void(PeerQueryResult, uint64_t fileSize, const std::vector<CallbackRecord>&)>;

// Asks for peers and waits for the outcome. The key tells the queries of one resource apart.
struct QueryPeerNodeEvent : Event<EventType::kQueryPeerNode> {
  ChannelInfo channelInfo;
  uint64_t queryKey = 0;
  PeerQueryCallback callback;
};

// Withdraws the callback of a QueryPeerNodeEvent.
struct DeleteCallbackEvent : Event<EventType::kDeleteQueryCallback> {
  uint64_t queryKey = 0;
  std::string resId;
};

// Receives the answer to a GetFileSizeEvent: the size, or why there is none. Any thread may read it.
class FileSizeResult {
 public:
  static constexpr int64_t kUnknown = -2;
  static constexpr int64_t kQueriesDisabled = -3;
  static constexpr int64_t kQueryRefused = -4;

  int64_t get() const {
    const AutoLock guard(lock_);
    return value_;
  }
  void set(int64_t value) {
    const AutoLock guard(lock_);
    value_ = value;
  }

 private:
  mutable CriticalSection lock_;
  int64_t value_ = 0;
};

struct GetFileSizeEvent : Event<EventType::kGetFileSize> {
  std::string resId;
  std::shared_ptr<FileSizeResult> result;
};

using PeerListCallback = std::function<void(const std::shared_ptr<PCDNPeerListQueryRsp>&)>;

// Has the tracker connection send a peer-list query. The callback may run before Send returns.
struct GetPCDNPeerListEvent : Event<EventType::kGetPCDNPeerList> {
  ChannelInfo channelInfo;
  uint64_t rangeStart = 0;
  uint64_t rangeEnd = 0;
  uint32_t need = 10;
  uint64_t querySeq = 0;
  std::set<uint64_t> exclude;
  PeerListCallback callback;
  std::string text;
};

// A NAT-traversal server relays another node's wish to be punched.
struct StunEventSomeOneCallYou : Event<EventType::kStunSomeOneCallYou> {
  PeerNodeInfo node;
};

}  // namespace kelt_pcdn::main_access
