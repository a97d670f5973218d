#include "peer/servers/nat_mgr.h"

#include <utility>

#include "base/ip_stack.h"
#include "base/log.h"
#include "base/utils.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "peer/servers/periods.h"
#include "protocol/messages/nat_messages.h"
#include "protocol/udp_protocol.h"
#include "stats/stats_registry.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr std::array<uint16_t, 6> kServerPorts = {10851, 20851, 30851, 40851, 50851, 60851};
constexpr uint32_t kTimerMs = 100;
constexpr uint32_t kSendsPerStep = 3;
constexpr uint32_t kResendAfterMs = 100;
constexpr uint32_t kGiveUpAfterMs = 800;  // from the last of the sends

}  // namespace

NatMgr::NatMgr(const ServerContext& context, std::string host)
    : context_(context),
      host_(context.dns, context.thread, std::move(host), [this](const auto& ipv4s) { onDnsResolved(ipv4s); }),
      work_(context.thread) {}

NatMgr::~NatMgr() = default;

const char* NatMgr::natTypeName(uint32_t type) {
  switch (static_cast<NatType>(type)) {
    case NatType::kUdpBlocked: return "UDP_BLOCKED";
    case NatType::kSymmetric: return "SYMMETRIC";
    case NatType::kPortRestrict: return "PORT_RESTRICT";
    case NatType::kIpRestrict: return "IP_RESTRICT";
    case NatType::kFullCone: return "FULL_CONE";
    default: return "UNKOWN";
  }
}

void NatMgr::onNetWorkSwitch() {
  LOG_INFO("[nat] on network switch, restart nat detect");
  startNatDetect();
  host_.restartPause();  // A name that gave nothing usable on the old network may give something on the new one.
}

// Each test needs a fresh socket: the holes that an earlier one opened would make the NAT look friendlier.
bool NatMgr::startNatDetect() {
  LOG_INFO("[nat] startNatDetect domain: %s", host_.host());
  if (udp_) LOG_INFO("[nat] already have udp protocol, rebuild");
  udp_ = std::make_unique<common::UdpProtocol>(context_.thread);
  udp_->RegisterHandler(vex_vp2p::PtlCmdNatTypeRsp::kCmd, std::bind_front(&NatMgr::onNatTypeRsp, this));
  if (!udp_->Start()) return false;

  test_ = {};
  test_.serverPort = kServerPorts[platform::randomBelow(kServerPorts.size())];
  work_.cancel(timer_);
  timer_ = work_.postAfter(kTimerMs, [this] { onTimer(); });
  if (std::exchange(lookup_afresh_, false)) {
    host_.askAfresh(nowMs());
  } else {
    host_.ask(nowMs());
  }
  return true;
}

void NatMgr::onDnsResolved(std::deque<uint32_t> ipv4s) {
  std::array<uint32_t, 2> chosen{};
  if (ipv4s.size() < chosen.size()) {
    LOG_ERROR("[nat] dns resolve failed, ip size %u is less then %u, host: %s", ipv4s.size(), chosen.size(),
              host_.host());
    return setNatType(NatType::kUnknown);
  }
  for (uint32_t& ip : chosen) {
    const auto drawn = ipv4s.begin() + platform::randomBelow(ipv4s.size());
    ip = *drawn;
    ipv4s.erase(drawn);
    LOG_INFO("[nat] dns resolve, domain: %s, ip: %s", host_.host(), Utils::ipToString(ip));
  }
  if (!server_ips_) server_ips_ = chosen;
}

void NatMgr::onTimer() {
  timer_ = work_.postAfter(kTimerMs, [this] { onTimer(); });
  const uint32_t now = nowMs();
  if (server_ips_) {
    checkDetectStep(now);
  } else if (host_.mayAsk(now)) {
    host_.ask(now);  // The request was lost.
  }
}

void NatMgr::checkDetectStep(uint32_t now) {
  if (test_.status == NatStatus::kNotStarted) {
    beginStep(NatStatus::kMapping);
  } else if (test_.sendCount < kSendsPerStep) {
    if (hasElapsed(kResendAfterMs, test_.lastSendStamp, now)) sendNatTypeReq();
  } else if (hasElapsed(kGiveUpAfterMs, test_.lastSendStamp, now)) {
    onStepTimedOut();
  }
}

void NatMgr::beginStep(NatStatus step) {
  LOG_INFO("[nat] change NatStatus %u to %u", test_.status, step);
  test_.status = step;
  test_.sendCount = 0;
  sendNatTypeReq();
}

void NatMgr::sendNatTypeReq() {
  const auto [firstIp, secondIp] = *server_ips_;
  const uint32_t serverIp = test_.status == NatStatus::kSecondMapping ? secondIp : firstIp;
  vex_vp2p::PtlCmdNatTypeReq request;
  request.cmd = static_cast<uint8_t>(test_.status);
  request.appId = context_.info.getAppId();
  request.peerId = context_.info.getMyId();
  request.stunIp2 = test_.status == NatStatus::kOtherIp ? secondIp : 0;
  LOG_INFO("[nat] sendNatTypeReq to stun:%s:%d appid: %u, peerId:%llu, cmd:%u, stunIp2:%s", Utils::ipToString(serverIp),
           test_.serverPort, request.appId, request.peerId, request.cmd, Utils::ipToString(request.stunIp2));

  ++test_.sendCount;
  test_.lastSendStamp = nowMs();
  udp_->Send(request, context_.config.isOn(ConfigKey::kScrambleStun), {serverIp, test_.serverPort});
}

void NatMgr::onStepTimedOut() {
  if (test_.status == NatStatus::kOtherIp) return beginStep(NatStatus::kSecondMapping);
  if (test_.status == NatStatus::kOtherPort) return setNatType(NatType::kPortRestrict);
  forgetServers();  // A server never answered.
  setNatType(NatType::kUdpBlocked);
}

// A server that never answers cannot be told from a firewall that drops everything. Either way the next test goes to
// what the name stands for by then, and not to the addresses that kept silent.
void NatMgr::forgetServers() {
  server_ips_.reset();
  lookup_afresh_ = true;
}

// Handled on the spot: of two answers to a repeated request, the second must find the step over.
void NatMgr::onNatTypeRsp(const vex_vp2p::EasyPackage& frame, const common::SockAddr& from) {
  context_.stats.current().addStat(GlobalStat::kNatTypeRecvBytes, frame.length());
  vex_vp2p::PtlCmdNatTypeRsp answer;
  if (answer.decodePackage(frame) != vex_vp2p::CodecResult::kOk) {
    LOG_ERROR("natmgr decode failed, cmdType: %u, len: %u, addr: %s", frame.getCmd(), frame.length(), from.Format());
    return;
  }
  if (!isServer(from)) {
    LOG_WARN("[nat] drop an answer from %s, which is not one of the two servers", from.Format());
    return;
  }
  LOG_INFO("onNatTypeRsp m_cmd:%u, nat: %s:%u", answer.cmd, Utils::ipToString(answer.natIp), answer.natPort);
  if (static_cast<NatStatus>(answer.cmd) == test_.status) onStepAnswered({answer.natIp, answer.natPort});
}

void NatMgr::onStepAnswered(const common::SockAddr& mapped) {
  switch (test_.status) {
    case NatStatus::kMapping:
      context_.info.setNatType(static_cast<uint32_t>(NatType::kUnknown));  // The old result is of another network.
      test_.mapped = mapped;
      checkIsOpen(mapped.ipv4());
      return beginStep(NatStatus::kOtherIp);
    case NatStatus::kOtherIp: return setNatType(NatType::kFullCone);
    case NatStatus::kSecondMapping:
      return mapped == test_.mapped ? beginStep(NatStatus::kOtherPort) : setNatType(NatType::kSymmetric);
    case NatStatus::kOtherPort: return setNatType(NatType::kIpRestrict);
    default: return;
  }
}

bool NatMgr::isServer(const common::SockAddr& address) const {
  return server_ips_ && address.isV4Mapped() &&
         (address.ipv4() == server_ips_->front() || address.ipv4() == server_ips_->back());
}

void NatMgr::checkIsOpen(uint32_t publicIp) {
  const uint32_t localIp = firstAdapterIp();
  test_.isOpen = localIp == publicIp;
  LOG_INFO("[nat] localWanIp: %s, natIp:%s, isOpen:%d", Utils::ipToString(localIp), Utils::ipToString(publicIp),
           test_.isOpen);
}

void NatMgr::setNatType(NatType type) {
  const bool withoutNat = test_.isOpen && type != NatType::kUnknown;
  context_.info.setNatType(static_cast<uint32_t>(type) - (withoutNat ? 1 : 0));
  test_.status = NatStatus::kDone;
  work_.cancel(timer_);
  udp_.reset();
}

}  // namespace kelt_pcdn::main_access
