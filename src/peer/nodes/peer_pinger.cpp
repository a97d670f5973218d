#include "peer/nodes/peer_pinger.h"

#include <algorithm>
#include <type_traits>

#include "base/events.h"
#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/channels/res_channel_mgr.h"
#include "platform/random.h"
#include "stats/stats_registry.h"
#include "transfer/p2p_client.h"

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
    if (!node) {
      table_.dropPunched(peerId);
      return;
    }
    // A peer that is not confirmed was pinged once, when it came: it may have made up its id, and named another's
    // address as its own.
    if (table_.isConfirmed(peerId) && (node->lastPingTime == 0 || isTimeAfter(now, node->lastPingTime + interval))) {
      SendPingReq(*node, now);
    }
  });
}

void PeerPinger::PingPeerNow(uint64_t peerId, uint32_t now) {
  if (const PeerNodePtr node = table_.punchedNode(peerId)) SendPingReq(*node, now);
}

// An edge node's ping carries our app id; a client peer's has no place for it.
template <typename Ping>
Ping PeerPinger::pingTo(const PeerNodeInfo& node, uint32_t stamp) const {
  Ping ping;
  ping.fromPeerId = context_.self.getMyId();
  ping.sendStamp = stamp;
  ping.totalSentPkt = node.sentMsgCount + 1;
  if constexpr (std::is_same_v<Ping, vex_vp2p::PeerPingReq>) ping.appId = context_.self.getAppId();
  return ping;
}

void PeerPinger::SendPingReq(PeerNodeInfo& node, uint32_t now) {
  node.lastPingTime = now;
  if (node.nodeType == PeerNodeType::kP2p) return;  // client peers are only answered
  if (node.nodeType != PeerNodeType::kPcdn) {
    LOG_ERROR("Unknown peer node type: %u", node.nodeType);
    return;
  }

  // A peer that is not confirmed has not answered us: its address may be a victim's.
  if (!table_.isConfirmed(node.peerId) && !sender_.mayReachStranger(node.address(context_.self.isIpv6Enable()), now)) {
    return;
  }
  auto ping = pingTo<vex_vp2p::PeerPingReq>(node, node.notePingSent(now));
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

void PeerPinger::FollowAddressChecks(uint32_t now) {
  std::erase_if(checking_, [&](uint64_t peerId) {
    const PeerNodePtr node = table_.punchedNode(peerId);
    if (!node || !node->addressCheck) return true;
    const AddressCheck& check = *node->addressCheck;
    const bool halfway = !isTimeAfter(check.sentAt + check.waitMs / 2, now);
    if (node->nodeType == PeerNodeType::kPcdn && halfway && pingsSinceCheck(*node, now) < kAddressCheckPings &&
        isTimeAfter(check.sentAt, node->heardAtAddress)) {
      SendPingReq(*node, now);
    }
    settleAddressCheck(*node, now);
    return !node->addressCheck;
  });
}

void PeerPinger::onFcePeerPingReq(const vex_vp2p::PeerPingReq& ping, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = ping.fromPeerId;
  if (!table_.isPunched(peerId)) {
    if (const auto heldBack = unpunched_log_.pass(now)) {
      LOG_WARN("[node] recv PeerPingReq msg node not punched %llu; %u more since", peerId, *heldBack);
    }
    return;
  }
  if (!table_.isFromPeer(peerId, source)) return;
  logPing("onFcePeerPingReq", ping);
  table_.UpdatePeerInteract(peerId, ping.getCmd(), now);
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!isOfType(peerId, PeerNodeType::kPcdn, "FCE") || !node) return;
  if (table_.isExactlyAt(*node, source)) {
    node->heardAtAddress = now;
  } else {
    checkAddress(*node, source, now);
  }

  node->upSubStreamNum = ping.wanUploadUsableSubstreamNum;
  const PingSample sample = node->RecordPingReport(ping.totalSentPkt, now);
  // Anyone can introduce itself as an edge node; how many links we keep follows those that the tracker lists.
  if (!node->resRanges.empty()) {
    context_.channels.GetDownloadController(PeerNodeType::kPcdn)->Update(peerId, sample.sent, sample.recv);
  }
  logSample("onFcePeerPingReq", ping, *node, sample);

  auto answer = answerTo<vex_vp2p::PeerPingRsp>(ping, context_.self.getMyId(), sample);
  answer.appId = context_.self.getAppId();
  if (table_.isConfirmed(peerId) || sender_.mayReachStranger(node->address(context_.self.isIpv6Enable()), now)) {
    sender_.SendToNode(answer, *node);
  }
  context_.stats.current().onPeerPingStat(peerId, sample.sent, sample.recv);
}

void PeerPinger::onP2pPeerPingReq(const vex_vp2p::PeerPingReq2& ping, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = ping.fromPeerId;
  if (!table_.isPunched(peerId)) {
    if (const auto heldBack = unpunched_log_.pass(now)) {
      LOG_WARN("[node] recv PeerPingReq2 msg node not punched %llu; %u more since", peerId, *heldBack);
    }
    return;
  }
  if (!table_.isFromPeer(peerId, source)) return;
  logPing("onP2pPeerPingReq", ping);
  table_.UpdatePeerInteract(peerId, ping.getCmd(), now);
  if (!isOfType(peerId, PeerNodeType::kP2p, "p2p")) return;
  const auto node = std::dynamic_pointer_cast<P2PNodeInfo>(table_.punchedNode(peerId));
  if (!node) {
    LOG_ERROR("[node] no P2PNodeInfo with peerid: %llu recorded", peerId);
    return;
  }
  node->heardAtAddress = now;  // a client's NAT may re-map its port: its IP is its address

  const PingSample sample = node->RecordPingReport(ping.totalSentPkt, now);
  node->upSubStreamNum = ping.wanUploadUsableSubstreamNum;
  node->lanSubStreamNum = ping.lanUploadUsableSubstreamNum;
  takeFileRecords(node, ping);
  logSample("onP2pPeerPingReq", ping, *node, sample);

  auto answer = answerTo<vex_vp2p::PeerPingRsp2>(ping, context_.self.getMyId(), sample);
  if (table_.isConfirmed(peerId) || sender_.mayReachStranger(node->address(context_.self.isIpv6Enable()), now)) {
    sender_.SendToNode(answer, *node);
  }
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
  if (takePingAnswer(answer, PeerNodeType::kPcdn, source, now)) {
    LOG_INFO("[node] recv onFcePeerPingRsp peerId %llu", answer.fromPeerId);
  }
}

void PeerPinger::onP2pPeerPingRsp(const vex_vp2p::PeerPingRsp2& answer, const common::SockAddr& source, uint32_t now) {
  if (context_.switches.IsP2PDisabled()) {
    if (table_.isFromPeer(answer.fromPeerId, source)) {
      sender_.notifyPartnerLeaveP2pNet(source, PeerLeaveReason::kDisableP2P);
    }
    return;
  }
  if (takePingAnswer(answer, PeerNodeType::kP2p, source, now)) {
    LOG_INFO("[node] recv onP2pPeerPingRsp peerId %llu", answer.fromPeerId);
    events_.Send(UpdatePeerInteractInfo{{}, answer.fromPeerId, 0, answer.sent, answer.received});
  }
}

template <typename Answer>
bool PeerPinger::takePingAnswer(const Answer& answer, PeerNodeType type, const common::SockAddr& source, uint32_t now) {
  const uint64_t peerId = answer.fromPeerId;
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!node) {
    LOG_DEBUG("[node] not found peer %llu", peerId);
    table_.countDropped();  // it answers no ping of ours
    return false;
  }
  // A check may be answered from an address that is not yet one of the peer's.
  if (takeCheckAnswer(*node, answer.echoedStamp, source, now) || !table_.isFromPeer(peerId, source)) return false;
  const std::optional<uint32_t> sentAt = answeredPing(*node, answer.echoedStamp, source, now);
  if (!sentAt) return false;
  table_.UpdatePeerInteract(peerId, answer.getCmd(), now);
  if (!isOfType(peerId, type, type == PeerNodeType::kPcdn ? "FCE" : "P2P")) return false;

  table_.confirm(peerId);
  node->heardAtAddress = now;
  const uint32_t rtt = Utils::elapsed(*sentAt, now, 1);
  if (rtt < kMaxRttSampleMs) node->rttStat.add(rtt, now);
  LOG_DEBUG("[node] %llu ping my, rtt: %u, lossRate:%u, sent:%u, recv:%u", peerId, rtt,
            Utils::percentRest(answer.received, answer.sent), answer.sent, answer.received);
  context_.stats.current().setStat(GlobalStat::kPeerRttMs, rtt);
  return true;
}

// An answer to a ping that we sent, and the first one: when that ping went. An edge node has one fixed address,
// which is where it answers from; an answer from another port of its IP says that the node may be there now.
std::optional<uint32_t> PeerPinger::answeredPing(PeerNodeInfo& node, uint32_t echoedStamp,
                                                 const common::SockAddr& source, uint32_t now) {
  const bool fromItsAddress = node.nodeType != PeerNodeType::kPcdn || table_.isExactlyAt(node, source);
  if (fromItsAddress) {
    if (const auto sentAt = node.takePingAnswer(echoedStamp)) return sentAt;
  } else if (std::ranges::find(node.awaitedPings, echoedStamp, &AwaitedPing::stamp) != node.awaitedPings.end()) {
    checkAddress(node, source, now);
  }
  LOG_DEBUG("[node] drop ping answer from %s, peer %llu has no ping of ours to answer there", source.Format(),
            node.peerId);
  table_.countDropped();
  return std::nullopt;
}

void PeerPinger::checkAddress(PeerNodeInfo& node, const common::SockAddr& candidate, uint32_t now) {
  if (node.addressCheck || candidate == node.address(context_.self.isIpv6Enable()) || candidate.isEmpty()) return;
  if (!sender_.mayReachStranger(candidate, now)) return;
  // An edge node is pinged at both addresses; a client only answers, and pings every few seconds.
  const uint32_t waitMs = node.nodeType == PeerNodeType::kPcdn ? std::clamp(kAddressCheckRoundTrips * node.averageRtt(),
                                                                            kMinAddressCheckMs, kAddressCheckMs)
                                                               : kAddressCheckMs;
  const AddressCheck check{candidate, platform::unguessable32(), now, waitMs, false};
  LOG_INFO("[node] %s %llu speaks from %s, ask whether it receives there", node.nodeTypeName(), node.peerId,
           candidate.Format());
  if (node.nodeType == PeerNodeType::kPcdn) {
    auto ping = pingTo<vex_vp2p::PeerPingReq>(node, check.stamp);
    sender_.SendToAddr(&node, candidate, ping);
    // and whether it still answers where it is, unless we have just asked
    if (node.awaitedPings.empty() || node.awaitedPings.back().sentAt != now) SendPingReq(node, now);
  } else {
    auto ping = pingTo<vex_vp2p::PeerPingReq2>(node, check.stamp);
    sender_.SendToAddr(&node, candidate, ping);
  }
  node.addressCheck = check;
  if (std::ranges::find(checking_, node.peerId) == checking_.end()) checking_.push_back(node.peerId);
}

// Only a message routed by our transfer id comes here, so the node need not ping from there first.
void PeerPinger::onTransferFromElsewhere(uint64_t peerId, const common::SockAddr& source, uint32_t now) {
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!node || node->nodeType != PeerNodeType::kPcdn || !table_.isFromPeer(peerId, source)) return;
  checkAddress(*node, source, now);
}

bool PeerPinger::takeCheckAnswer(PeerNodeInfo& node, uint32_t echoedStamp, const common::SockAddr& source,
                                 uint32_t now) {
  if (!node.addressCheck || source != node.addressCheck->candidate || echoedStamp != node.addressCheck->stamp) {
    return false;
  }
  if (node.addressCheck->answered) {
    table_.countDropped();
    return true;
  }
  node.addressCheck->answered = true;
  if (node.heardAtAddress == 0) {
    moveTo(node, source, now);  // nothing ever answered where it is
  } else {
    settleAddressCheck(node, now);
  }
  return true;
}

// Decided once the wait is over; an edge node moves only once the pings sent to its address meanwhile have had their
// time and went unanswered, which may take up to the longest wait.
void PeerPinger::settleAddressCheck(PeerNodeInfo& node, uint32_t now) {
  if (!node.addressCheck || isTimeAfter(node.addressCheck->sentAt + node.addressCheck->waitMs, now)) return;
  const AddressCheck check = *node.addressCheck;
  const bool stillAnswers = node.heardAtAddress != 0 && !isTimeAfter(check.sentAt, node.heardAtAddress);
  if (check.answered && !stillAnswers) {
    if (node.nodeType != PeerNodeType::kPcdn || pingsSinceCheck(node, now - check.waitMs / 2) >= kAddressCheckPings) {
      return moveTo(node, check.candidate, now);
    }
    // The last of them, sent late by a timer, has yet to have its time.
    if (isTimeAfter(check.sentAt + kAddressCheckMs, now) || pingsSinceCheck(node, now) >= kAddressCheckPings) return;
  }
  LOG_INFO("[node] %llu stays at %s: %s", node.peerId, node.address(context_.self.isIpv6Enable()).Format(),
           stillAnswers     ? "it still answers there"
           : check.answered ? "too few pings went there in time"
                            : "nothing answered at the other address");
  node.addressCheck.reset();
}

// Those of our pings to its address that it has not answered, sent since the check began and by `sentBy`.
size_t PeerPinger::pingsSinceCheck(const PeerNodeInfo& node, uint32_t sentBy) const {
  const uint32_t begun = node.addressCheck->sentAt;
  return static_cast<size_t>(std::ranges::count_if(node.awaitedPings, [&](const AwaitedPing& ping) {
    return !isTimeAfter(begun, ping.sentAt) && !isTimeAfter(ping.sentAt, sentBy);
  }));
}

// Transfers in progress go on at the new address.
void PeerPinger::moveTo(PeerNodeInfo& node, const common::SockAddr& address, uint32_t now) {
  const common::SockAddr from = node.address(context_.self.isIpv6Enable());
  LOG_INFO("[node] %s %llu moves from %s to %s, which answered", node.nodeTypeName(), node.peerId, from.Format(),
           address.Format());
  node.addressCheck.reset();
  // A node behind our own NAT may answer at its LAN address.
  node.isWan = !(address.getIPAddress() == node.lanAddr.getIPAddress() && table_.isAt(node, address) &&
                 address.getIPAddress() != node.wanAddr.getIPAddress());
  node.UpdateAddr(address);
  node.heardAtAddress = now;
  node.awaitedPings.clear();
  p2plib::P2PClient::Instance()->movePeer(node.peerId, from, address);
}

void PeerPinger::onPeerLeaveNetwork(const vex_vp2p::PeerLeaveNetwork& notice, const common::SockAddr& source,
                                    uint32_t /*now*/) {
  if (context_.switches.IsPCDNDisabled() && context_.switches.IsP2PDisabled()) return;
  if (!table_.isFromPeer(notice.fromPeerId, source)) return;
  LOG_INFO("[stun] recv onPeerLeaveNetwork fromPeerId %llu m_result %u", notice.fromPeerId, notice.reason);
  context_.stats.current().addStat(GlobalStat::kPeerLeaves, 1);
  table_.forget(notice.fromPeerId);
}

bool PeerPinger::isOfType(uint64_t punchedId, PeerNodeType type, const char* typeName) const {
  const PeerNodeType actual = table_.punchedPeers().at(punchedId).type;
  if (actual != type) LOG_DEBUG("[node] peer: %llu(type: %u) is not %s node", punchedId, actual, typeName);
  return actual == type;
}

}  // namespace kelt_pcdn::main_access
