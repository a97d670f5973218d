#include "peer/servers/pcdn_tracker_mgr.h"

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "peer/servers/peer_list_query.h"
#include "peer/servers/periods.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

using vex_vp2p::CodecResult;
using vex_vp2p::Command;

constexpr uint32_t kCheckTicks = 5;
constexpr uint32_t kDefaultHeartbeatTicks = 10;
constexpr uint32_t kLivenessMarginMs = 15000;  // on top of the heartbeat period

constexpr ServerLink::Wording kWording = {
    .tag = "[PcdnTracker]",
    .name = "tracker_tcplink_",
    .created = "InitTcplink, setDisableSigPipe status: 0",
    .received = "tracker_tcplink_ Data Recv ",
    .notReady = "SendMsg error! link not ready",
    .encodeFailed = "Send bug! enode error, CmdType",
    .sendFailed = "tracker_tcplink_ send error! CmdType",
    .sent = "send msg! CmdType",
    .secondHandler = "error cmdType, cmdType:",
};

}  // namespace

PcdnTrackerMgr::PcdnTrackerMgr(const ServerContext& context)
    : context_(context), link_(context, *this, kWording), work_(context.thread) {
  link_.AddMsgHandler(Command::kTrackerLoginRsp, std::bind_front(&PcdnTrackerMgr::OnLoginRsp, this));
  link_.AddMsgHandler(Command::kPeerHeartBeatRsp, std::bind_front(&PcdnTrackerMgr::OnPingRsp, this));
  link_.AddMsgHandler(Command::kPeerListQueryRspV2, std::bind_front(&PcdnTrackerMgr::OnPeerListQueryRsp, this));
  link_.AddMsgHandler(Command::kConfigControlReq, std::bind_front(&PcdnTrackerMgr::OnConfigCtrlReq, this));
  RegisterHandler(&PcdnTrackerMgr::SendPeerListQueryReq);
  RegisterHandler(&PcdnTrackerMgr::CancelPeerListQuery);
  work_.postAfter(kTickMs, [this] { OnTimer(); });
}

void PcdnTrackerMgr::OnTimer() {
  OnTick(++tick_, nowMs());
  work_.postAfter(kTickMs, [this] { OnTimer(); });
}

void PcdnTrackerMgr::OnTick(uint32_t tick, uint32_t now) {
  const bool checkDue = tick % kCheckTicks == 0;
  if (checkDue) {
    LOG_INFO("[curStat] Tracker:%s:%u, isLinkReady:%d", link_.serverIp(), link_.serverPort(), link_.IsLinkReady());
  }
  const uint32_t heartbeatTicks = workableConfig(context_.config, ConfigKey::kTrackerHeartbeatSec);
  if (logined_ && isDueOnTick(tick, heartbeatTicks, kDefaultHeartbeatTicks)) SendPingReq(now);
  if (checkDue && !link_.isConnecting()) CheckTracker(now);
}

void PcdnTrackerMgr::CheckTracker(uint32_t now) {
  if (NeedFetchTracker()) {
    LOG_DEBUG("[PcdnTracker] need fetch tracker");
    Send(RequestFetchTrackerEvent{});
  }
  const uint64_t limit =
      periodOfSeconds(workableConfig(context_.config, ConfigKey::kTrackerHeartbeatSec)) + kLivenessMarginMs;
  if (!last_heard_ || !hasElapsed(limit, *last_heard_, now)) return;
  LOG_ERROR("[PcdnTracker] onTimeout reopen, lastStamp %u interval %u now %u", *last_heard_, limit, now);
  context_.stats.current().addStat(GlobalStat::kTrackerTimeouts, 1);
  CloseAndReopen();
}

// The connection

void PcdnTrackerMgr::OnUpdateAddr(const vex_vp2p::ServerList& trackers) {
  for (const vex_vp2p::ServerAddrGroup& tracker : trackers) {
    const std::string ip = Utils::ipToString(tracker.ip);
    if (tracker.ports.empty()) {
      LOG_ERROR("[stun] update addr not found port, ip: %s", ip);
      continue;
    }
    link_.addresses().add({.ip = tracker.ip, .ports = tracker.ports});
    LOG_INFO("[PcdnTracker] update addr, ip: %s, portNum: %u port %u", ip, tracker.ports.size(), tracker.ports[0]);
  }
  OpenChannel();
}

// Each refusal uses up an address, so the loop ends.
void PcdnTrackerMgr::OpenChannel() {
  while (!link_.isOpen()) {
    if (!link_.chooseServer()) {
      LOG_ERROR("[PcdnTracker] OpenChannel failed! can't get unused addr, clear TrackerServerIPMgr");
      return;
    }
    LOG_INFO("[PcdnTracker] PcdnTrackerMgr OpenChannel, ip:%s, port:%u", link_.serverIp(), link_.serverPort());
    if (!link_.Connect()) {
      LOG_ERROR("[PcdnTracker] TrackerConnect failed, server_ip %s, server_port %u", link_.serverIp(),
                link_.serverPort());
    }
  }
}

void PcdnTrackerMgr::CloseChannel() {
  link_.Close();
  logined_ = false;
  LOG_INFO("[PcdnTracker] PcdnTrackerMgr CloseChannel and ClearTrackerTcplink");
}

void PcdnTrackerMgr::CloseAndReopen() {
  CloseChannel();
  OpenChannel();
  LOG_NOTICE("[PcdnTracker] PcdnTrackerMgr CloseAndReopen channel");
}

void PcdnTrackerMgr::onConnected() {
  last_heard_ = nowMs();
  LOG_INFO("[PcdnTracker] tracker_tcplink_ connect successful and send login req");
  SendLoginReq();
}

void PcdnTrackerMgr::onDisconnected(common::TcpError reason) {
  LOG_ERROR("[PcdnTracker] PcdnTrackerMgr connect failed, reason:%u", reason);
  CloseChannel();
  OpenChannel();
}

void PcdnTrackerMgr::onFrameDone(bool handled) {
  if (handled) last_heard_ = nowMs();
}

void PcdnTrackerMgr::onGarbage() {
  CloseAndReopen();
  LOG_ERROR("[PcdnTracker] package error, CloseAndReopen tracker_tcplink_");
}

// Login, heartbeats and configuration

// The fields that the login and the heartbeat have in common.
template <typename Request>
Request PcdnTrackerMgr::describeEngine() const {
  Request request;
  request.identity = context_.info.getPeerIdent();
  request.devType = context_.info.getDevType();
  request.netType = static_cast<uint8_t>(context_.info.getNetworkType());
  request.pcdnSwitch = context_.configMgr.GetPCDNSwitch() ? 1 : 0;
  return request;
}

void PcdnTrackerMgr::SendLoginReq() {
  auto request = describeEngine<vex_vp2p::TrackerLoginReq>();
  request.isp = context_.info.getIsp();
  request.province = context_.info.getProvince();
  request.uuid = context_.info.getUuid();
  if (!link_.SendMsg(request)) return;
  LOG_INFO("[PcdnTracker] send TrackerLoginReq, devType: %u, netType: %u, uuid: %s", request.devType, request.netType,
           request.uuid);
}

void PcdnTrackerMgr::OnLoginRsp(const vex_vp2p::EasyPackage& frame) {
  vex_vp2p::TrackerLoginRsp answer;
  if (const CodecResult result = answer.decodePackage(frame); result != CodecResult::kOk) {
    LOG_WARN("[PcdnTracker] fails to decode TrackerLoginRsp msg, ret %d", result);
    return;
  }
  LOG_INFO("[PcdnTracker] recv TrackerLoginRsp, retCode: %d, msg: %s", answer.result, answer.message);
  if (answer.result != 0) {
    // Without heartbeats the connection falls silent, and the liveness check moves on.
    LOG_ERROR("[PcdnTracker] login Trackersvr failed, retCode: %u, msg: %s", answer.result, answer.message);
    return;
  }
  logined_ = true;
}

void PcdnTrackerMgr::SendPingReq(uint32_t now) {
  const LocalAddr addr = context_.info.getLocalAddr();
  auto request = describeEngine<vex_vp2p::PeerHeartBeatReq>();
  request.sendStamp = now;
  request.localIp = addr.localIp;
  request.localPort = addr.localPort;
  request.natIp = addr.natIp;
  request.natPort = addr.natPort;
  request.natType = static_cast<uint8_t>(context_.info.getNatType());
  request.stunIp = addr.stunIp;
  request.stunPort = addr.stunPort;
  if (!link_.SendMsg(request)) return;
  LOG_DEBUG(
      "[PcdnTracker] send PeerHeartBeatReq, peerid:%llu local:%s:%u, nat:%s:%u, stun:%s:%u enableP2p %u natType %u",
      request.identity.peerId, Utils::ipToString(addr.localIp), addr.localPort, Utils::ipToString(addr.natIp),
      addr.natPort, Utils::ipToString(addr.stunIp), addr.stunPort, request.pcdnSwitch, request.natType);
}

void PcdnTrackerMgr::OnPingRsp(const vex_vp2p::EasyPackage& frame) {
  vex_vp2p::PeerHeartBeatRsp answer;
  if (const CodecResult result = answer.decodePackage(frame); result != CodecResult::kOk) {
    LOG_WARN("[PcdnTracker] fails to decode PeerHeartBeatRsp msg, ret %d", result);
    return;
  }
  const uint32_t rtt = nowMs() - answer.echoedStamp;
  context_.stats.current().setStat(GlobalStat::kTrackerRttMs, rtt);
  LOG_INFO("[PcdnTracker] recv PeerHeartBeatRsp rtt %ums", rtt);
}

void PcdnTrackerMgr::OnConfigCtrlReq(const vex_vp2p::EasyPackage& frame) {
  LOG_INFO("[PcdnTracker] recv OnConfigCtrlReq");
  Send(ReceiveConfigCtrlReqEvent{{}, frame.bytes()});
}

// SendMsg() has said why when it fails.
bool PcdnTrackerMgr::Leave() {
  vex_vp2p::PeerExitReq request;
  request.identity = context_.info.getPeerIdent();
  if (!link_.SendMsg(request, ServerLink::Timing::kAtOnce)) return false;
  LOG_INFO("[PcdnTracker] send PeerExitReq, peerid:%llu", request.identity.peerId);
  return true;
}

// Peer-list queries

void PcdnTrackerMgr::SendPeerListQueryReq(const GetPCDNPeerListEvent& event) {
  const ChannelInfo& channel = event.channelInfo;
  pending_queries_[channel.resId] = event.callback;

  auto request = makePeerListQuery(event, context_.info);
  LOG_INFO("[PcdnTracker] sendPeerListQueryReqV2, %s", formatPeerListQuery(request));
  const TaskCounters counters = context_.stats.forTask(channel.billId, channel.resId);
  counters.add(TaskStat::kQueries);
  if (request.querySeq == 0) counters.add(TaskStat::kFirstQueries);
  if (link_.SendMsg(request)) return;

  const auto outcome = std::make_shared<PCDNPeerListQueryRsp>();
  outcome->retCode = TrackerResult::kNotSent;
  outcome->resId = channel.resId;
  completeQuery(outcome);
  LOG_ERROR("[PcdnTracker] sendPeerListQueryReqV2 failed, %s", formatPeerListQuery(request));
}

void PcdnTrackerMgr::OnPeerListQueryRsp(const vex_vp2p::EasyPackage& frame) {
  kelt::pcdn::PeerListQueryRspV2 answer;
  if (const CodecResult result = answer.decodePackage(frame); result != CodecResult::kOk) {
    LOG_WARN("[PcdnTracker] Fails to decode PeerListQueryRspV2 msg, ret %d", result);
    return;
  }
  LOG_INFO(
      "[PcdnTracker] recv PeerListQueryRspV2, query_seed_rsp: %u resId: %s fileSize: %llu retCode: %d peerNum: %zu, "
      "queryInterval: %u",
      answer.querySeq, answer.resId, answer.fileSize, answer.result, answer.peers.size(), answer.queryInterval);
  completeQuery(std::make_shared<PCDNPeerListQueryRsp>(readPeerListAnswer(answer)));
  for (const auto& peer : answer.peers) LOG_DEBUG("[PcdnTracker] recv onPeerListQueryRspV2 %s", FormatPeerItem(peer));
}

// The entry leaves the table first: its callback may ask again, or cancel.
void PcdnTrackerMgr::completeQuery(const std::shared_ptr<PCDNPeerListQueryRsp>& outcome) {
  const auto query = pending_queries_.extract(outcome->resId);
  if (!query.empty() && query.mapped()) query.mapped()(outcome);
}

}  // namespace kelt_pcdn::main_access
