/*
 * Turns requests for peers into tracker queries, at the pace that the channel allows, and brings
 * the answers back to the channel, the peer table and the waiting callers. A task's request enters
 * at the public FetchPeer and gets only a code, while a caller with a callback enters at
 * QueryPeerNodeInfo, which picks between a new query, the peers already known and a refusal. Both
 * ways meet in sendQuery, whose answer returns to OnPCDNPeerListQueryRsp. TriggerCallback is given
 * the resource id and no key, so an outcome is told per resource, not per query.
 */
#include "peer/nodes/peer_finder.h"

#include <utility>

#include "base/log.h"
#include "base/time_stamp.h"
#include "base/url.h"
#include "engine/state/config_bounds.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "peer/servers/peer_list_query_rsp.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

PeerQueryResult resultOfRefusal(TrackerResult code) {
  switch (code) {
    case TrackerResult::kBusy: return PeerQueryResult::kTrackerBusy;
    case TrackerResult::kNoResource: return PeerQueryResult::kNoSuchResource;
    case TrackerResult::kNoPeer: return PeerQueryResult::kNoPeerAvailable;
    default: return PeerQueryResult::kRefused;
  }
}

bool isRefused(const ResChannel& channel) { return channel.IsDisableQueryPeer() || channel.IsQueryRefused(); }

// Peers come before refusals: with a punched peer present the answer is the size, even if queries
// have been disabled since. A size of 0 is reported as kUnknown, and a disabled channel outranks a
// refused one when both hold.
int64_t fileSizeAnswer(const ResChannel& channel) {
  if (!channel.IsPunchedPeerEmpty()) {
    const auto size = static_cast<int64_t>(channel.GetFileSize());
    return size > 0 ? size : FileSizeResult::kUnknown;
  }
  if (channel.IsDisableQueryPeer()) return FileSizeResult::kQueriesDisabled;
  return channel.IsQueryRefused() ? FileSizeResult::kQueryRefused : FileSizeResult::kUnknown;
}

}  // namespace

PeerFinder::PeerFinder(const NodeContext& context, PeerTable& table, PeerIntake& intake, QueryCallbacks& callbacks,
                       const EventSender& events, std::shared_ptr<common::WorkThread> thread)
    : context_(context),
      table_(table),
      intake_(intake),
      callbacks_(callbacks),
      events_(events),
      work_(std::move(thread)) {}

// Asking

FetchCode PeerFinder::FetchPeer(const ChannelInfo& info, bool urgent, uint32_t now, PeerNodeType type) {
  if ((type == PeerNodeType::kPcdn && context_.switches.IsPCDNDisabled()) ||
      (type == PeerNodeType::kP2p && context_.switches.IsP2PDisabled())) {
    return FetchCode::kNetworkOff;
  }
  const auto channel = context_.channels.GetResChannel(info.resId, type);
  if (!channel) {
    LOG_ERROR("[NodeMgr] get inner file info failed, resid:%s, nodetype:%u", info.resId, type);
    return FetchCode::kNoChannel;
  }

  // Stored before the checks below, so the channel keeps the newest range even when this call
  // sends no query.
  channel->rangeStart = info.rangeStart;
  channel->rangeEnd = info.rangeEnd;
  if (channel->IsDisableQueryPeer()) return FetchCode::kQueriesDisabled;
  if (channel->CanQueryPeer(now, urgent)) {
    channel->SetLastQueryTime(now);
    FetchPCDNPeer(*channel);
  }
  return FetchCode::kOk;
}

void PeerFinder::FetchPCDNPeer(ResChannel& channel) {
  if (!wantsPeers(channel)) return;
  LOG_INFO("[NodeMgr] fetch pcdn peer, resid:%s", channel.resId);
  sendQuery(channel, channel.GetPeers());
}

void PeerFinder::FetchPeer(ResChannel& channel, uint64_t queryKey, const PeerQueryCallback& callback, uint32_t now) {
  // The callback is called directly, because this path starts neither a query nor a timer that
  // could do it later.
  if (context_.switches.IsPCDNDisabled() || channel.IsDisableQueryPeer()) {
    if (callback) callback(PeerQueryResult::kNotStarted, 0, {});
    return;
  }
  if (callback && channel.HasAnswered()) LOG_ERROR("BUG : Not Reached QueryInterval But callback is valid.");
  if (!channel.CanQueryPeer(now, /*urgent=*/false)) return;

  channel.SetLastQueryTime(now);
  // Set before the wantsPeers test, so the timeout also covers a caller for whom no query is sent.
  // The id is captured by value and FailPendingQuery looks the channel up again, as it may be gone
  // after two seconds.
  work_.postAfter(kCallbackTimeoutMs, [this, resId = channel.resId, queryKey] {
    if (callbacks_.HasCallbackFor(resId, queryKey)) FailPendingQuery(resId, PeerQueryResult::kTimedOut);
  });
  if (!wantsPeers(channel)) return;

  PeerIds exclude = channel.GetPeers();
  AppendPunchingPeersOfRes(exclude, channel.resId, kMaxExcluded);
  LOG_INFO("[NodeMgr] fetch peer, resid:%s", channel.resId);
  sendQuery(channel, std::move(exclude));
}

bool PeerFinder::wantsPeers(const ResChannel& channel) const {
  return channel.GetPunchedPeerNum() <= workableConfig(context_.config, ConfigKey::kNeedPeerNum);
}

void PeerFinder::sendQuery(ResChannel& channel, PeerIds exclude) {
  // The ids passed in are kept whatever their number; the limit holds back only what is added
  // here. With 48 passed in, two removed peers fill the list to 50 and no failed peer gets in, so
  // removed ones take precedence.
  for (const uint64_t peerId : channel.GetRemovedPeers()) {
    if (exclude.size() < kMaxExcluded) exclude.insert(peerId);
  }
  AppendPunchFailedPeers(exclude, kMaxExcluded);

  GetPCDNPeerListEvent query;
  query.channelInfo = static_cast<const ChannelInfo&>(channel);
  // Cannot go below zero, because both callers test wantsPeers first: with 8 needed and 5 punched,
  // 3 are asked for.
  query.need = workableConfig(context_.config, ConfigKey::kNeedPeerNum) - channel.GetPunchedPeerNum();
  query.querySeq = channel.NextQuerySeq();
  query.exclude = std::move(exclude);
  // The answer may arrive after the finder is destroyed. self_ goes with it, so lock() then gives
  // null and the answer is dropped; a captured this would dangle.
  query.callback = [self = std::weak_ptr(self_)](const std::shared_ptr<PCDNPeerListQueryRsp>& answer) {
    if (const auto finder = self.lock(); finder && answer) (*finder)->OnPCDNPeerListQueryRsp(*answer, nowMs());
  };
  events_.Send(query);
}

// The limit counts the ids already in the set, not only those added here. A caller that passes an
// empty set and 1 merely learns whether such a peer exists.
void PeerFinder::AppendPunchingPeersOfRes(PeerIds& ids, const std::string& resId, size_t limit) const {
  for (const auto& [peerId, type] : table_.punchingPeers()) {
    if (ids.size() >= limit) return;
    const PeerNodePtr node = table_.punchingNode(peerId);
    if (node && node->resRanges.contains(resId)) ids.insert(peerId);
  }
}

void PeerFinder::AppendPunchFailedPeers(PeerIds& ids, size_t limit) const {
  for (const auto& [peerId, failedAt] : table_.punchFailedPeers()) {
    if (ids.size() >= limit) return;
    ids.insert(peerId);
  }
}

// Callers that wait

void PeerFinder::QueryPeerNodeInfo(const ChannelInfo& info, uint64_t queryKey, uint32_t now) {
  const PeerQueryCallback callback = callbacks_.find(info.resId, queryKey);
  const auto channel = context_.channels.GetResChannel(info.resId);
  // The order of the branches matters: a channel not queried yet starts its first query, punched
  // peers are handed out even if the channel has been refused since, and a channel still without
  // an answer tries again as its interval allows. What is left was refused, or was answered and
  // has no punched peer.
  if (!channel) {
    LOG_ERROR("[NodeMgr] not found fileinfo, resid:%s", info.resId);
    callbacks_.TriggerCallback(PeerQueryResult::kNotStarted, info.resId);
  } else if (!channel->WasQueried()) {
    LOG_INFO("[main] QueryPeerNodeInfo, res_id:%s, filename:%s, billid:%llu, url:%s", info.resId,
             maskUrl(info.cacheKey), info.billId, maskUrl(info.url));
    FetchPeer(*channel, queryKey, callback, now);
  } else if (!channel->IsPunchedPeerEmpty()) {
    answerFromChannel(*channel, callback != nullptr, now);
  } else if (!isRefused(*channel) && !channel->HasAnswered()) {
    LOG_INFO("[QueryPeerNodeInfo] still query, res_id:%s", info.resId);
    FetchPeer(*channel, queryKey, callback, now);
  } else {
    answerWithoutPeers(*channel, callback);
  }
}

void PeerFinder::answerFromChannel(ResChannel& channel, bool hasCallback, uint32_t now) {
  std::vector<PeerNodePtr> nodes;
  for (const uint64_t peerId : channel.GetPeers()) {
    // Listed before the HTTP test, so nodes without HTTP are handed out too and only miss the
    // refresh below.
    const PeerNodePtr& node = nodes.emplace_back(context_.channels.GetPeerNode(peerId, PeerNodeType::kPcdn));
    if (!node || !node->hasProtocol(PeerNodeInfo::kProtocolHttp)) continue;
    // The caller will use it over HTTP, where we do not see the traffic.
    channel.SetLastUseTime(now);
    node->UpdateInteract(vex_vp2p::Command::kPeerRangeReq, now, 1);
  }
  if (!hasCallback) return;
  callbacks_.TriggerCallback(PeerQueryResult::kOk, channel.resId, channel.GetFileSize(), nodes);
  LOG_INFO("[QueryPeerNodeInfo] get nodes from p2p channel cache, res_id:%s", channel.resId);
}

// The callback stays registered: a later answer may still bring it peers.
void PeerFinder::answerWithoutPeers(const ResChannel& channel, const PeerQueryCallback& callback) const {
  if (isRefused(channel)) {
    LOG_INFO("[QueryPeerNodeInfo] disable query peer, res_id:%s ", channel.resId);
    if (!callback) return;
    if (!channel.IsQueryRefused()) {
      LOG_DEBUG("[node] disable query peer ,res_id %s, last query ret code %d", channel.resId, channel.GetRetCode());
    }
    const auto result = channel.IsQueryRefused() ? resultOfRefusal(channel.GetRetCode()) : PeerQueryResult::kRefused;
    callback(result, channel.GetFileSize(), {});
    return;
  }

  PeerIds punching;
  // One is enough: while a peer is being punched, the callback is left waiting for it. Only with
  // none in progress is kAbandoned given.
  AppendPunchingPeersOfRes(punching, channel.resId, 1);
  if (!punching.empty()) {
    LOG_INFO("[QueryPeerNodeInfo] not get http nodes, res_id:%s", channel.resId);
    return;
  }
  LOG_INFO("[QueryPeerNodeInfo] resid channel have not punching peers, resid:%s", channel.resId);
  if (callback) callback(PeerQueryResult::kAbandoned, channel.GetFileSize(), {});
}

void PeerFinder::FailPendingQuery(const std::string& resId, PeerQueryResult result) {
  const auto channel = context_.channels.GetResChannel(resId);
  if (!channel) return;
  // Not asked whether the channel still queries: an answer that the query was not sent has already ended its query,
  // and the callers must still hear of it.
  if (!channel->HasAnswered()) callbacks_.TriggerCallback(result, resId);
  channel->ClearQuerying();
}

void PeerFinder::OnGetFileSizeEvent(const GetFileSizeEvent& event) const {
  const auto channel = context_.channels.GetResChannel(event.resId);
  if (channel) {
    context_.stats.forTask(channel->billId, event.resId).set(TaskStat::kRequestedBytes, channel->GetFileSize());
  }
  if (event.result) event.result->set(channel ? fileSizeAnswer(*channel) : FileSizeResult::kUnknown);
}

// Answers

void PeerFinder::OnPCDNPeerListQueryRsp(const PCDNPeerListQueryRsp& answer, uint32_t now) {
  const auto channel = context_.channels.GetResChannel(answer.resId, answer.nodeType);
  if (!channel || channel->IsEnoughPeerNum()) {
    LOG_ERROR("[NodeMgr] peer num is enough, resid:%s", answer.resId);
    return;
  }
  // Leaves before the counters, since a query that was not sent has no tracker answer to count.
  if (answer.retCode == TrackerResult::kNotSent) {
    channel->OnPeerListQueryRsp(answer);
    FailPendingQuery(answer.resId, PeerQueryResult::kNotSent);
    return;
  }

  const bool ok = isSuccess(answer.retCode);
  // This line and the next read the channel's earlier state, so they come before
  // OnPeerListQueryRsp hands it the answer. Afterwards HasAnswered could no longer tell a first
  // answer, nor the stored size a replaced file.
  ReportPeerListStats(answer, /*first=*/!channel->HasAnswered());
  if (ok) dropPeersOfOldContent(*channel, answer.fileSize);
  channel->OnPeerListQueryRsp(answer);
  if (ok) {
    // The arguments are evaluated before the call, so the listed peers are taken in even when no
    // caller waits.
    callbacks_.TriggerCallback(PeerQueryResult::kOk, answer.resId, answer.fileSize, intake_.takePeers(answer, now));
  } else {
    LOG_ERROR("[node] received invalid rsp,ret_code %d", answer.retCode);
    callbacks_.TriggerCallback(resultOfRefusal(answer.retCode), answer.resId);
  }
}

// Another size means that the resource was replaced, and the peers listed earlier hold the old one.
void PeerFinder::dropPeersOfOldContent(const ResChannel& channel, uint64_t newSize) {
  // A size of 0 on either side means not known, and proves no change.
  if (channel.GetFileSize() == 0 || newSize == 0 || channel.GetFileSize() == newSize) return;
  // Walks a copy, because dropping a peer may take it out of the channel's own set during the
  // loop.
  for (const uint64_t peerId : PeerIds(channel.GetPeers())) {
    const PeerNodePtr node = context_.channels.GetPeerNode(peerId, PeerNodeType::kPcdn);
    if (node && table_.takeResource(*node, channel.resId)) table_.dropPunched(peerId);
  }
}

void PeerFinder::ReportPeerListStats(const PCDNPeerListQueryRsp& answer, bool first) const {
  const TaskCounters counters = context_.stats.forTask(context_.self.getAppId(), answer.resId);
  // Each condition feeds a pair of counters, the second only for a channel's first answer. A later
  // kNoPeer with an empty list thus raises kAnswers, kAnswersCode2017 and kAnswersEmpty, and none
  // of their first-answer twins.
  const auto countIf = [&](bool condition, TaskStat always, TaskStat whenFirst) {
    if (condition) counters.add(always);
    if (condition && first) counters.add(whenFirst);
  };
  const TrackerResult code = answer.retCode;
  countIf(true, TaskStat::kAnswers, TaskStat::kFirstAnswers);
  countIf(isSuccess(code), TaskStat::kAnswersValid, TaskStat::kFirstAnswersValid);
  countIf(code == TrackerResult::kNoResource, TaskStat::kAnswersNoResource, TaskStat::kFirstAnswersNoResource);
  countIf(code == TrackerResult::kQualifiedOk, TaskStat::kAnswersNoEdgeNode, TaskStat::kFirstAnswersNoEdgeNode);
  countIf(code == TrackerResult::kNoPeer, TaskStat::kAnswersCode2017, TaskStat::kFirstAnswersCode2017);
  countIf(answer.peers.empty(), TaskStat::kAnswersEmpty, TaskStat::kFirstAnswersEmpty);
}

}  // namespace kelt_pcdn::main_access
