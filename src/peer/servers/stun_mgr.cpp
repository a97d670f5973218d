#include "peer/servers/stun_mgr.h"

#include <algorithm>

#include "base/events.h"
#include "base/ip_stack.h"
#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "peer/peer_events.h"
#include "peer/servers/periods.h"
#include "protocol/udp_protocol.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kCheckTicks = 5;
constexpr uint32_t kUnansweredPingTicks = 3;
constexpr uint32_t kSilenceMarginMs = 10000;  // on top of the ping period

void logMissingPort(const vex_vp2p::ServerAddrGroup& server) {
  LOG_ERROR("[stun] update addr not found port, ip: %s", Utils::ipToString(server.ip));
}

}  // namespace

template <typename Msg>
void StunMgr::addHandler(void (StunMgr::*handler)(const Msg&, const common::SockAddr&)) {
  udp_->RegisterHandler(Msg::kCmd, [this, handler](const vex_vp2p::EasyPackage& frame, const common::SockAddr& from) {
    if (Msg message; message.decodePackage(frame) == vex_vp2p::CodecResult::kOk) {
      work_.post([this, handler, message, from, socket = socket_.load()] {
        if (socket == socket_) (this->*handler)(message, from);
      });
    } else {
      LOG_ERROR("[stun] decode failed, cmdType: %u, len: %u, addr: %s", frame.getCmd(), frame.length(), from.Format());
    }
  });
}

StunMgr::StunMgr(const ServerContext& context, std::shared_ptr<common::UdpProtocol> udp)
    : context_(context), udp_(std::move(udp)), work_(context.thread) {
  addHandler(&StunMgr::onPingRsp);
  addHandler(&StunMgr::onICallSomeOneRsp);
  addHandler(&StunMgr::onSomeoneCallYou);
  udp_->addOnErrorCallback([this](uint32_t /*now*/) {
    ++socket_;  // Here, before the new socket's first datagram is handled.
    work_.post([this] { onError(); });
  });
  work_.postAfter(kTickMs, [this] { onTimer(); });
}

void StunMgr::onTimer() {
  const uint32_t now = nowMs();
  const bool checkDue = ++tick_ % kCheckTicks == 0;
  if (checkDue) logState();
  if (isPingDue()) sendPingReq(now);
  if (checkDue) checkStun(now);
  work_.postAfter(kTickMs, [this] { onTimer(); });
}

void StunMgr::logState() const {
  if (hasServer()) {
    LOG_INFO("[curStat] Stun:%s:%u", Utils::ipToString(current_.ip), current_.ports[0]);
  } else {
    LOG_INFO("[curStat] Stun cur addr empty");
  }
}

bool StunMgr::isPingDue() const {
  const uint32_t period =
      got_answer_ ? workableConfig(context_.config, ConfigKey::kStunPingPeriodSec) : kUnansweredPingTicks;
  return isDueOnTick(tick_, period, kUnansweredPingTicks);
}

void StunMgr::sendPingReq(uint32_t now) {
  if (!hasServer()) return;
  vex_vp2p::StunPingReq request;
  request.peerId = context_.info.getMyId();
  request.sendStamp = now;
  udp_->Send(request, context_.config.isOn(ConfigKey::kScrambleStun), {current_.ip, current_.ports[0]});

  got_answer_ = false;
  if (!quiet_since_) quiet_since_ = now;
  context_.info.setStunIp(current_.ip);
  context_.info.setStunPort(current_.ports[0]);
  LOG_INFO("[stun] send StunPingReq, peerid: %llu", request.peerId);
}

// The silence goes on across a move to the next server, which therefore has until the next check to answer.
void StunMgr::checkStun(uint32_t now) {
  const uint64_t limit =
      periodOfSeconds(workableConfig(context_.config, ConfigKey::kStunPingPeriodSec)) + kSilenceMarginMs;
  if (!hasServer() || !quiet_since_ || !hasElapsed(limit, *quiet_since_, now)) return;

  LOG_ERROR("[stun] onTimeout reopen, lastStamp %u interval %u now %u", *quiet_since_, limit, now);
  context_.info.setStunConnected(false);
  Send(StunServerSilentEvent{});
  context_.stats.current().addStat(GlobalStat::kStunTimeouts, 1);
  moveToNextServer(now);
}

void StunMgr::moveToNextServer(uint32_t now) {
  servers_.setUsed(current_, true);
  if (servers_.getFirstUnused(current_)) return sendPingReq(now);

  current_ = {};
  servers_.clear();  // A listed server would keep its old ports when it is fetched again.
  Send(StunServersExhaustedEvent{});
  LOG_ERROR("[stun] get ip failed, refetch stun ip");
}

bool StunMgr::isUsable(const vex_vp2p::ServerList& servers) {
  const auto canBePinged = [](const auto& server) { return server.ip != 0 && !server.ports.empty(); };
  return std::any_of(servers.begin(), servers.end(), canBePinged) && !servers.front().ports.empty();
}

void StunMgr::onUpdateAddr(const vex_vp2p::ServerList& servers) {
  LOG_INFO("stunmgr update addr, num: %u", servers.size());
  if (!servers.empty()) work_.post([this, servers] { applyServers(servers); });
}

void StunMgr::applyServers(const vex_vp2p::ServerList& servers) {
  if (servers.front().ports.empty()) return logMissingPort(servers.front());
  for (const vex_vp2p::ServerAddrGroup& server : servers) {
    if (server.ports.empty()) {
      logMissingPort(server);
      continue;
    }
    servers_.add({.ip = server.ip, .ports = server.ports});
    LOG_INFO("[stun] update addr, ip: %s, portNum: %u", Utils::ipToString(server.ip), server.ports.size());
  }
  const uint32_t previous = current_.ip;
  if (!servers_.getFirstUnused(current_)) {
    LOG_ERROR("[stun] get unused addr failed");
    current_ = {};
    servers_.clear();
    return;
  }
  // The old silence is not this server's: it gets a whole time-out to answer.
  if (current_.ip != previous) quiet_since_.reset();
  std::swap(current_.ports[0], current_.ports[platform::randomBelow(current_.ports.size())]);
  LOG_INFO("[stun] server addr: %s:%u", Utils::ipToString(current_.ip), current_.ports[0]);
  sendPingReq(nowMs());
}

void StunMgr::onError() {
  LOG_ERROR("[StunMgr] onError, restart");
  servers_.clear();
  onNewSocket();
}

// Servers that kept silent on the old network may answer on this one.
void StunMgr::onNetworkSwitch() {
  LOG_INFO("[stun] network switch, restart");
  ++socket_;
  servers_.resetUsed();
  onNewSocket();
}

// The endpoint has a new socket, and with it a new public port to learn. Until the server has answered on it, our
// public address is unknown, and a punch that carried the old one would fail.
void StunMgr::onNewSocket() {
  SdkInfo& info = context_.info;
  info.setStunConnected(false);
  info.setNatIp(0);
  info.setNatPort(0);
  info.setLocalPort(udp_->GetLocalPort());
  quiet_since_.reset();
  got_answer_ = false;
  tick_ = 0;
  sendPingReq(nowMs());
}

// False for anyone but our servers, at their own ports: a stranger could set our public address, or aim our punches
// at a victim, and another host behind a server's IP is no server of ours.
bool StunMgr::noteContact(const common::SockAddr& from) {
  if (!from.isV4Mapped()) return false;
  const auto listensAt = [&from](const NetAddr& server) {
    return server.ip == from.ipv4() && std::ranges::find(server.ports, from.getPort()) != server.ports.end();
  };
  const NetAddr* listed = servers_.find(from.ipv4());
  // The current one outlasts the list in onError().
  if (!(hasServer() && listensAt(current_)) && !(listed != nullptr && listensAt(*listed))) return false;
  quiet_since_ = nowMs();
  got_answer_ = true;
  return true;
}

void StunMgr::logStranger(const vex_vp2p::BaseMsg& message, const common::SockAddr& from) {
  if (const auto heldBack = stranger_log_.pass(nowMs())) {
    LOG_WARN("[stun] drop cmd %u from %s, which is not one of our servers; %u more since", message.getCmd(),
             from.Format(), *heldBack);
  }
}

void StunMgr::onPingRsp(const vex_vp2p::StunPingRsp& answer, const common::SockAddr& from) {
  if (!noteContact(from)) return logStranger(answer, from);

  const uint32_t rtt = nowMs() - answer.echoedStamp;
  if (answer.result == 0) {
    SdkInfo& info = context_.info;
    info.setNatIp(answer.natIp);
    info.setNatPort(answer.natPort);
    info.setLocalIp(firstAdapterIp());
    info.setLocalPort(udp_->GetLocalPort());
    info.setStunConnected(true);
    Send(StunEventUpadateNatAddr{{}, answer.natIp, answer.natPort});
  }
  context_.stats.current().setStat(GlobalStat::kStunRttMs, rtt);
  LOG_NOTICE("[stun] recv StunPingRsp, retCode: %u,  msg: %s, natAddr: %s:%u, rtt: %u", answer.result, answer.message,
             Utils::ipToString(answer.natIp), answer.natPort, rtt);
}

// It comes from the called peer's server, which need not be one of ours.
void StunMgr::onICallSomeOneRsp(const vex_vp2p::PtlCmdICallSomeOneRsp& answer, const common::SockAddr& from) {
  if (!noteContact(from) && !foreign_log_.pass(nowMs())) return;
  LOG_INFO("[stun] recv onICallSomeOneRsp, retCode: %u,  msg: %s, some_one_peerid %llu", answer.result, answer.message,
           answer.calledPeerId);
}

void StunMgr::onSomeoneCallYou(const vex_vp2p::PtlCmdSomeOneCallYou& call, const common::SockAddr& from) {
  if (!noteContact(from)) return logStranger(call, from);

  LOG_DEBUG("[stun] recv someoneCallYou peerId %llu ip %s:%u", call.peerId, Utils::ipToString(call.natIp),
            call.natPort);
  StunEventSomeOneCallYou event;
  event.node.nodeType = PeerNodeType::kP2p;
  event.node.peerId = call.peerId;
  event.node.wanAddr.set(call.natIp, call.natPort);
  event.node.lanAddr.set(call.localIp, call.localPort);
  Send(event);
}

}  // namespace kelt_pcdn::main_access
