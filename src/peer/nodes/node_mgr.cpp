#include "peer/nodes/node_mgr.h"

#include <utility>

#include "base/log.h"
#include "base/time_stamp.h"
#include "engine/state/sdk_info.h"
#include "protocol/udp_protocol.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kFastTimerMs = 30;
constexpr uint32_t kPunchPassMs = 100;
constexpr uint32_t kPingPassMs = 500;
constexpr uint32_t kSecondTimerMs = 1000;
constexpr uint32_t kIdleCheckTicks = 15;
constexpr uint32_t kPrintTicks = 5;

// When a pass is due, notes that it runs now.
bool beginPass(uint32_t& lastRun, uint32_t periodMs, uint32_t now) {
  if (lastRun != 0 && !isTimeAfter(now, lastRun + periodMs)) return false;
  lastRun = now;
  return true;
}

}  // namespace

NodeMgr::NodeMgr(std::shared_ptr<common::UdpProtocol> udp, const std::shared_ptr<common::WorkThread>& thread,
                 const NodeContext& context)
    : udp_(std::move(udp)),
      context_(context),
      sender_(context, [this](vex_vp2p::BaseMsg& message, bool scramble,
                              const common::SockAddr& to) { return udp_ && udp_->Send(message, scramble, to); }),
      finder_(context, table_, intake_, callbacks_, events_, thread),
      work_(thread) {
  Init();
  work_.postAfter(kFastTimerMs, [this] { OnFastTimer(); });
  work_.postAfter(kSecondTimerMs, [this] { OnSecondTimer(); });
}

// Has messages of the handler's type decoded on "pcdn_udp" and handled on "pcdn_main".
template <typename Part, typename Message>
void NodeMgr::onUDPMessage(Part& part, void (Part::*handler)(const Message&, const common::SockAddr&, uint32_t now)) {
  udp_->RegisterHandler(Message::kCmd, [this, &part, handler](const vex_vp2p::EasyPackage& package,
                                                              const common::SockAddr& source) {
    Message message;
    if (message.decodePackage(package) != vex_vp2p::CodecResult::kOk) {
      LOG_ERROR("[NodeMgr] decode failed, cmdType: %u, len: %u, addr: %s", package.getCmd(), package.length(),
                source.Format());
      return;
    }
    work_.post([&part, handler, message = std::move(message), source] { (part.*handler)(message, source, nowMs()); });
  });
}

void NodeMgr::Init() {
  RegisterHandler(&NodeMgr::OnFetchPeerNodeEvent);
  RegisterHandler(&NodeMgr::QueryPeerNodeInfo);
  RegisterHandler(&NodeMgr::OnDeleteCallbackEvent);
  RegisterHandler(&NodeMgr::DeletePunchedPeer);
  RegisterHandler(&NodeMgr::OnGetFileSizeEvent);
  RegisterHandler(&NodeMgr::onStunServerSilent);
  RegisterHandler(&NodeMgr::onSomeoneCallYou);
  RegisterHandler(&NodeMgr::onPeerSpeaksElsewhere);

  if (!udp_) return;
  onUDPMessage(puncher_, &HolePuncher::onPeerPunchReq);
  onUDPMessage(puncher_, &HolePuncher::onPeerPunchRsp);
  onUDPMessage(pinger_, &PeerPinger::onFcePeerPingReq);
  onUDPMessage(pinger_, &PeerPinger::onP2pPeerPingReq);
  onUDPMessage(pinger_, &PeerPinger::onFcePeerPingRsp);
  onUDPMessage(pinger_, &PeerPinger::onP2pPeerPingRsp);
  onUDPMessage(pinger_, &PeerPinger::onPeerLeaveNetwork);
}

void NodeMgr::OnFetchPeerNodeEvent(const FetchPeerNodeEvent& event) {
  work_.post([this, event] { finder_.FetchPeer(event.channelInfo, event.urgent, nowMs(), event.nodeType); });
}

// The callback is registered at once, so that the sender can withdraw it before the query has run.
void NodeMgr::QueryPeerNodeInfo(const QueryPeerNodeEvent& event) {
  if (event.callback) callbacks_.AddCallback(event.channelInfo.resId, event.queryKey, event.callback);
  work_.post([this, info = event.channelInfo, key = event.queryKey] { finder_.QueryPeerNodeInfo(info, key, nowMs()); });
}

void NodeMgr::OnDeleteCallbackEvent(const DeleteCallbackEvent& event) {
  callbacks_.DeleteCallback(event.resId, event.queryKey);
}

void NodeMgr::DeletePunchedPeer(const DeletePeerNodeEvent& event) {
  reaper_.DeletePunchedPeer(event.peerId, event.resId);
}

void NodeMgr::OnGetFileSizeEvent(const GetFileSizeEvent& event) {
  work_.post([this, event] { finder_.OnGetFileSizeEvent(event); });
}

void NodeMgr::onStunServerSilent(const StunServerSilentEvent& /*event*/) {
  LOG_INFO("[NodeMgr] recv leave event");
  Leave();
}

void NodeMgr::onSomeoneCallYou(const StunEventSomeOneCallYou& event) {
  work_.post([this, caller = event.node] { puncher_.onSomeoneCallYou(caller, nowMs()); });
}

void NodeMgr::onPeerSpeaksElsewhere(const PeerSpeaksElsewhereEvent& event) {
  work_.post([this, peerId = event.peerId, at = event.at] { pinger_.onTransferFromElsewhere(peerId, at, nowMs()); });
}

// Punches carry our public address, so there is nothing to do until a NAT-traversal server has told it.
void NodeMgr::OnFastTimer() {
  if (context_.self.getLocalAddr().stunConnected) {
    const uint32_t now = nowMs();
    if (beginPass(last_punch_check_time_, kPunchPassMs, now)) puncher_.CheckPeerPunch(now);
    if (beginPass(last_ping_round_time_, kPingPassMs, now)) pinger_.PingPunchedPeers(now);
    pinger_.FollowAddressChecks(now);
  }
  work_.postAfter(kFastTimerMs, [this] { OnFastTimer(); });
}

void NodeMgr::OnSecondTimer() {
  const uint32_t now = nowMs();
  if (second_tick_ % kIdleCheckTicks == 0) reaper_.DeleteTimeoutFileInfo(now);
  pinger_.CheckPeerTimeout(now);
  table_.CheckClearPunchFailedPeerNode(now);
  if (second_tick_ % kPrintTicks == 0) Print();
  ++second_tick_;
  work_.postAfter(kSecondTimerMs, [this] { OnSecondTimer(); });
}

void NodeMgr::Leave() {
  LOG_INFO("[node] NodeMgr::leave");
  for (const auto& [peerId, state] : table_.punchedPeers()) {
    if (const PeerNodePtr node = table_.punchedNode(peerId)) {
      sender_.notifyPartnerLeaveP2pNet(*node, PeerLeaveReason::kLeaveNet);
    }
  }
  onNetworkChanged();
}

void NodeMgr::onNetworkChanged() {
  table_.clear();
  LOG_DEBUG("[node] onNetworkChanged");
}

void NodeMgr::Print() const {
  LOG_INFO("[curStat] [node] nodeMgr punching: %zu, punched: %zu, failed: %zu, dropped msgs: %llu",
           table_.punchingPeers().size(), table_.punchedPeers().size(), table_.punchFailedPeers().size(),
           table_.droppedMessages());
}

void NodeMgr::sendMsg(uint64_t peerId, vex_vp2p::BaseMsg& message) {
  if (const PeerNodePtr node = table_.punchedNode(peerId)) {
    sender_.SendToNode(message, *node);
  } else {
    LOG_DEBUG("[node] sendMsg2Node error can't find node %llu", peerId);
  }
}

uint32_t NodeMgr::GetPeerUpSubStream(uint64_t peerId) const {
  const PeerNodePtr node = table_.punchedNode(peerId);
  return node ? node->upSubStreamNum : 0;
}

void NodeMgr::UpdatePeerUpSubStream(uint64_t peerId, uint32_t count) {
  const PeerNodePtr node = table_.punchedNode(peerId);
  if (!node) return;
  LOG_DEBUG("[node] update %s %llu upSubStreamNum from %u to %u", node->nodeTypeName(), peerId, node->upSubStreamNum,
            count);
  node->upSubStreamNum = count;
}

uint32_t NodeMgr::GetPeerRtt(uint64_t peerId) const {
  const PeerNodePtr node = table_.punchedNode(peerId);
  return node ? node->rttStat.average(0) : 0;
}

}  // namespace kelt_pcdn::main_access
