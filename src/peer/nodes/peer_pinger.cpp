#include "peer/nodes/peer_pinger.h"

#include "base/events.h"
#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kMaxRttSampleMs = 10000;

template <typename Ping>
void logPing(const char* handler, const Ping& ping) {
  LOG_DEBUG(
      "[node] recv %s fromPeerId %llu totalSentPkt %u wanUploadUsableSubstreamNum %u lanUploadUsableSubstreamNum %u",
      handler, ping.fromPeerId, ping.totalSentPkt, ping.wanUploadUsableSubstreamNum, ping.lanUploadUsableSubstreamNum);
}

template <typename Ping>
void logSample(const char* handler, const Ping& ping, const PeerNodeInfo& node, PingSample sample) {
  LOG_DEBUG("[node] %s, %llu ping my, wan %u lan %u send:%u, recv:%u lossRate %u wanUpNum %u totalSend:%u", handler,
            node.peerId, ping.wanUploadUsableSubstreamNum, ping.lanUploadUsableSubstreamNum, sample.sent, sample.recv,
            Utils::percentRest(sample.recv, sample.sent), node.upSubStreamNum, ping.totalSentPkt);
}

template <typename Answer, typename Ping>
Answer answerTo(const Ping& ping, uint64_t myId, PingSample sample) {
  Answer answer;
  answer.fromPeerId = myId;
  answer.echoedStamp = ping.sendStamp;
  answer.sent = sample.sent;
  answer.received = sample.recv;
  return answer;
}

}  // namespace

void PeerPinger::PingPunchedPeers(uint32_t now) {
  const uint32_t interval = workableConfig(context_.config, ConfigKey::kPeerPingIntervalMs);
  forEachPeer(table_.punchedPeers(), [&](uint64_t peerId) {
    const PeerNodePtr node = table_.punchedNode(peerId);
    // A peer that is not confirmed was pinged once, when it came: it may have made up its id, and named another's
    // address as its own.
    if (!node) {
      table_.dropPunched(peerId);
    } else if (table_.isConfirmed(peerId) &&
               (node->lastPingTime == 0 || isTimeAfter(now, node->lastPingTime + interval))) {
      SendPingReq(*node, now);
    }
  });
}

void PeerPinger::PingPeerNow(uint64_t peerId, uint32_t now) {
  if (const PeerNodePtr node = table_.punchedNode(peerId)) SendPingReq(*node, now);
}

void PeerPinger::SendPingReq(PeerNodeInfo& node, uint32_t now) {
  node.lastPingTime = now;
  if (node.nodeType == PeerNodeType::kP2p) return;  // client peers are only answered
  if (node.nodeType != PeerNodeType::kPcdn) {
    LOG_ERROR("Unknown peer node type: %u", node.nodeType);
    return;
  }

  vex_vp2p::PeerPingReq ping;
  ping.fromPeerId = context_.self.getMyId();
  ping.sendStamp = now;
  ping.totalSentPkt = node.sentMsgCount + 1;
  ping.appId = context_.self.getAppId();
  node.notePingSent(ping.sendStamp);
  sender_.SendToNode(ping, node);
  LOG_DEBUG("[node] send PeerPingReq to %s %llu, total send pkt:%d, is_use_wan:%d", node.nodeTypeName(), node.peerId,
            ping.totalSentPkt, node.isWan);
}

void PeerPinger::CheckPeerTimeout(uint32_t now) {
  forEachPeer(table_.punchedPeers(), [&](uint64_t peerId) {
    if (const PeerNodePtr node = table_.punchedNode(peerId)) {
      if (node->lastRecvTime == 0 || !isTimeAfter(now, node->lastRecvTime + kSilenceLimitMs)) return;
      LOG_ERROR("[node] checkPeerTimeout %s peerId %llu timeout, remove it", node->nodeTypeName(), peerId);
      for (const auto& held : node->resRanges) LOG_ERROR("[node] delete resid:%s, peerid:%llu", held.first, peerId);
      context_.stats.current().addStat(GlobalStat::kPeerTimeouts, 1);
    }
    table_.dropPunched(peerId);
  });
}

void PeerPinger::onFcePeerPingReq(const vex_vp2p::PeerPingReq& ping, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = ping.fromPeerId;
  logPing("onFcePeerPingReq", ping);
  if (!table_.isPunched(peerId)) {
    LOG_WARN("[node] recv PeerPingReq msg node not punched %llu", peerId);
    return;
  }
  if (!table_.isFromPeer(peerId, source)) return;
  table_.UpdatePeerInteract(peerId, ping.getCmd(), now);
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!isOfType(peerId, PeerNodeType::kPcdn, "FCE") || !node) return;

  node->upSubStreamNum = ping.wanUploadUsableSubstreamNum;
  const PingSample sample = node->RecordPingReport(ping.totalSentPkt, now);
  // Anyone can introduce itself as an edge node; how many links we keep follows those that the tracker lists.
  if (!node->resRanges.empty()) {
    context_.channels.GetDownloadController(PeerNodeType::kPcdn)->Update(peerId, sample.sent, sample.recv);
  }
  logSample("onFcePeerPingReq", ping, *node, sample);

  auto answer = answerTo<vex_vp2p::PeerPingRsp>(ping, context_.self.getMyId(), sample);
  answer.appId = context_.self.getAppId();
  sender_.SendToNode(answer, *node);
  context_.stats.current().onPeerPingStat(peerId, sample.sent, sample.recv);
}

void PeerPinger::onP2pPeerPingReq(const vex_vp2p::PeerPingReq2& ping, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = ping.fromPeerId;
  logPing("onP2pPeerPingReq", ping);
  if (!table_.isPunched(peerId)) {
    LOG_WARN("[node] recv PeerPingReq2 msg node not punched %llu", peerId);
    return;
  }
  if (!table_.isFromPeer(peerId, source)) return;
  table_.UpdatePeerInteract(peerId, ping.getCmd(), now);
  if (!isOfType(peerId, PeerNodeType::kP2p, "p2p")) return;
  const auto node = std::dynamic_pointer_cast<P2PNodeInfo>(table_.punchedNode(peerId));
  if (!node) {
    LOG_ERROR("[node] no P2PNodeInfo with peerid: %llu recorded", peerId);
    return;
  }

  const PingSample sample = node->RecordPingReport(ping.totalSentPkt, now);
  node->upSubStreamNum = ping.wanUploadUsableSubstreamNum;
  node->lanSubStreamNum = ping.lanUploadUsableSubstreamNum;
  takeFileRecords(node, ping);
  logSample("onP2pPeerPingReq", ping, *node, sample);

  auto answer = answerTo<vex_vp2p::PeerPingRsp2>(ping, context_.self.getMyId(), sample);
  sender_.SendToNode(answer, *node);
  context_.stats.current().onP2pPeerPingStat(peerId, sample.sent, sample.recv);
}

// Only the resources for which we already use the peer are of interest.
void PeerPinger::takeFileRecords(const std::shared_ptr<P2PNodeInfo>& node, const vex_vp2p::PeerPingReq2& ping) {
  node->fileInfos.clear();
  for (const auto& record : ping.resourceRanges) {
    const auto channel = context_.channels.GetResChannel(record.resId, PeerNodeType::kP2p);
    if (!channel || !channel->GetPeers().contains(node->peerId)) continue;
    node->fileInfos.push_back({record.resId, record.start, record.end, 0, {}});
    channel->AddPunchedPeer(node);
  }
}

void PeerPinger::onFcePeerPingRsp(const vex_vp2p::PeerPingRsp& answer, const common::SockAddr& source, uint32_t now) {
  if (context_.switches.IsPCDNDisabled()) {
    if (table_.isFromPeer(answer.fromPeerId, source)) {
      sender_.notifyPartnerLeaveP2pNet(source, PeerLeaveReason::kDisableP2P);
    }
    return;
  }
  LOG_INFO("[node] recv onFcePeerPingRsp peerId %llu", answer.fromPeerId);
  takePingAnswer(answer, PeerNodeType::kPcdn, source, now);
}

void PeerPinger::onP2pPeerPingRsp(const vex_vp2p::PeerPingRsp2& answer, const common::SockAddr& source, uint32_t now) {
  if (context_.switches.IsP2PDisabled()) {
    if (table_.isFromPeer(answer.fromPeerId, source)) {
      sender_.notifyPartnerLeaveP2pNet(source, PeerLeaveReason::kDisableP2P);
    }
    return;
  }
  LOG_INFO("[node] recv onP2pPeerPingRsp peerId %llu", answer.fromPeerId);
  if (takePingAnswer(answer, PeerNodeType::kP2p, source, now)) {
    events_.Send(UpdatePeerInteractInfo{{}, answer.fromPeerId, 0, answer.sent, answer.received});
  }
}

template <typename Answer>
bool PeerPinger::takePingAnswer(const Answer& answer, PeerNodeType type, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = answer.fromPeerId;
  if (!table_.isPunched(peerId)) {
    LOG_DEBUG("[node] not found peer %llu", peerId);
    return false;
  }
  if (!table_.isFromPeer(peerId, source)) return false;
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!node || !isAnswerToUs(*node, answer.echoedStamp, source)) return false;
  table_.UpdatePeerInteract(peerId, answer.getCmd(), now);
  if (!isOfType(peerId, type, type == PeerNodeType::kPcdn ? "FCE" : "P2P")) return false;

  table_.confirm(peerId);
  const uint32_t rtt = Utils::elapsed(answer.echoedStamp, now, 1);
  if (rtt < kMaxRttSampleMs) node->rttStat.add(rtt, now);
  LOG_DEBUG("[node] %llu ping my, rtt: %u, lossRate:%u, sent:%u, recv:%u", peerId, rtt,
            Utils::percentRest(answer.received, answer.sent), answer.sent, answer.received);
  context_.stats.current().setStat(GlobalStat::kPeerRttMs, rtt);
  return true;
}

// An answer to a ping that we sent, and the first one. An edge node has one fixed address, which is where it
// answers from.
bool PeerPinger::isAnswerToUs(PeerNodeInfo& node, uint32_t echoedStamp, const common::SockAddr& source) const {
  const bool fromItsAddress = node.nodeType != PeerNodeType::kPcdn || node.isExactlyAt(source);
  if (fromItsAddress && node.takePingAnswer(echoedStamp)) return true;
  LOG_DEBUG("[node] drop ping answer from %s, peer %llu has no ping of ours to answer there", source.Format(),
            node.peerId);
  table_.countDropped();
  return false;
}

void PeerPinger::onPeerLeaveNetwork(const vex_vp2p::PeerLeaveNetwork& notice, const common::SockAddr& source,
                                    uint32_t /*now*/) {
  LOG_INFO("[stun] recv onPeerLeaveNetwork fromPeerId %llu m_result %u", notice.fromPeerId, notice.reason);
  if (context_.switches.IsPCDNDisabled() && context_.switches.IsP2PDisabled()) return;
  if (!table_.isFromPeer(notice.fromPeerId, source)) return;
  context_.stats.current().addStat(GlobalStat::kPeerLeaves, 1);
  table_.forget(notice.fromPeerId);
}

bool PeerPinger::isOfType(uint64_t punchedId, PeerNodeType type, const char* typeName) const {
  const PeerNodeType actual = table_.punchedPeers().at(punchedId).type;
  if (actual != type) LOG_DEBUG("[node] peer: %llu(type: %u) is not %s node", punchedId, actual, typeName);
  return actual == type;
}

}  // namespace kelt_pcdn::main_access
