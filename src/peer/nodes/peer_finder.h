#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/task_scope.h"
#include "peer/nodes/peer_intake.h"
#include "peer/nodes/peer_table.h"
#include "peer/nodes/query_callbacks.h"
#include "peer/peer_events.h"

namespace kelt_pcdn::main_access {

class ResChannel;

enum class FetchCode : uint32_t {
  kOk = 0,  // sent, or not due yet
  kQueriesDisabled = 2,
  kNetworkOff = 3,
  kNoChannel = 7,
};

// Asks the tracker for the peers of a resource when the resource's channel allows it, applies the answers, and tells
// the callers that wait for them. On "pcdn_main".
class PeerFinder {
 public:
  static constexpr size_t kMaxExcluded = 50;
  static constexpr uint32_t kCallbackTimeoutMs = 2000;

  PeerFinder(const NodeContext& context, PeerTable& table, PeerIntake& intake, QueryCallbacks& callbacks,
             const EventSender& events, std::shared_ptr<common::WorkThread> thread);

  // A task's request: the peers appear in the channel.
  FetchCode FetchPeer(const ChannelInfo& info, bool urgent, uint32_t now, PeerNodeType type);
  // The request of a caller whose callback, if it has one, is registered under `queryKey`.
  void QueryPeerNodeInfo(const ChannelInfo& info, uint64_t queryKey, uint32_t now);
  void OnPCDNPeerListQueryRsp(const PCDNPeerListQueryRsp& answer, uint32_t now);
  void OnGetFileSizeEvent(const GetFileSizeEvent& event) const;

 private:
  using PeerIds = std::set<uint64_t>;

  void FetchPCDNPeer(ResChannel& channel);
  void FetchPeer(ResChannel& channel, uint64_t queryKey, const PeerQueryCallback& callback, uint32_t now);
  bool wantsPeers(const ResChannel& channel) const;
  void sendQuery(ResChannel& channel, PeerIds exclude);
  void AppendPunchingPeersOfRes(PeerIds& ids, const std::string& resId, size_t limit) const;
  void AppendPunchFailedPeers(PeerIds& ids, size_t limit) const;

  void answerFromChannel(ResChannel& channel, bool hasCallback, uint32_t now);
  void answerWithoutPeers(const ResChannel& channel, const PeerQueryCallback& callback) const;
  void FailPendingQuery(const std::string& resId, PeerQueryResult result);

  void dropPeersOfOldContent(const ResChannel& channel, uint64_t newSize);
  void ReportPeerListStats(const PCDNPeerListQueryRsp& answer, bool first) const;

  const NodeContext context_;
  PeerTable& table_;
  PeerIntake& intake_;
  QueryCallbacks& callbacks_;
  const EventSender& events_;
  // The tracker connection keeps our callbacks, and outlives us.
  const std::shared_ptr<PeerFinder*> self_ = std::make_shared<PeerFinder*>(this);
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
