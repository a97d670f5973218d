#include "peer/servers/login_mgr.h"

#include <array>

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/config_bounds.h"
#include "engine/state/sdk_info.h"
#include "engine/state/server_config.h"
#include "peer/servers/periods.h"
#include "peer/servers/stun_mgr.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr std::array<uint16_t, 6> kLoginPorts = {11762, 21762, 31762, 41762, 51762, 61762};
constexpr uint32_t kLoginTimerMs = 30;
constexpr uint32_t kLoginRepeatMs = 1000;
// From the first request on a connection. A wedged or half-open server would otherwise hold the link for good.
constexpr uint32_t kAnswerTimeoutMs = 10000;

constexpr bool forbidsQueries(int32_t result) { return result == -10001 || result == -1006; }

constexpr ServerLink::Wording kWording = {
    .tag = "[login]",
    .name = "Tcplink",
    .created = "InitTcplink, setDisableSigPipe status:0 disbaleSigPipe:1",
    .received = "Tcplink Data recv successful",
    .notReady = "SendMsg error, link not ready",
    .encodeFailed = "send bug! enode error, type",
    .sendFailed = "tcplink send error! type",
    .sent = "send msg! type",
    .secondHandler = "error cmd type, cmdType:",
};

}  // namespace

template <typename Answer>
void LoginMgr::addHandler(void (LoginMgr::*handler)(const Answer&)) {
  link_.AddMsgHandler(Answer::kCmd, [this, handler](const vex_vp2p::EasyPackage& frame) {
    if (Answer answer; answer.decodePackage(frame) == vex_vp2p::CodecResult::kOk) return (this->*handler)(answer);
    LOG_ERROR("[protocol] decode failed, cmdType: %u, len: %u, addr: %s:%u", frame.getCmd(), frame.length(),
              link_.serverIp(), link_.serverPort());
  });
}

template <typename Request>
void LoginMgr::sendQuery(const char* name) {
  const SdkInfo& info = context_.info;
  Request request;
  request.identity = info.getPeerIdent();
  request.devType = info.getDevType();
  link_.SendMsg(request);
  awaitAnswer();
  LOG_INFO("[login] send %s, appid:%u, peerid:%llu, sdkVer:%u, devType:%u", name, info.getAppId(), info.getMyId(),
           SdkInfo::getVersion(), request.devType);
}

LoginMgr::LoginMgr(const ServerContext& context, std::string domain)
    : context_(context),
      link_(context, *this, kWording),
      domain_(context.dns, context.thread, std::move(domain), [this](const auto& ipv4s) { onDnsResolved(ipv4s); }),
      work_(context.thread) {
  addHandler(&LoginMgr::OnLoginRsp);
  addHandler(&LoginMgr::OnTrackerQueryRsp);
  addHandler(&LoginMgr::OnStunQueryRsp);
  RegisterHandler(&LoginMgr::onTrackersWanted);
  RegisterHandler(&LoginMgr::onStunServersWanted);
  work_.postAfter(kTickMs, [this] { OnQueryTimer(); });
  work_.postAfter(kLoginTimerMs, [this] { OnLoginTimer(); });
}

void LoginMgr::Login() {
  LOG_INFO("[login] domain: %s, add domain to DnsManager", domain_.host());
  domain_.ask(nowMs());
}

void LoginMgr::OnLoginTimer() {
  if (logined_) return;  // For good, so the timer ends here.
  checkLogin(nowMs());
  work_.postAfter(kLoginTimerMs, [this] { OnLoginTimer(); });
}

void LoginMgr::OnQueryTimer() {
  if (logined_) checkQuery(nowMs());
  work_.postAfter(kTickMs, [this] { OnQueryTimer(); });
}

void LoginMgr::checkLogin(uint32_t now) {
  if (last_login_req_ && !hasElapsed(kLoginRepeatMs, *last_login_req_, now)) return;
  if (!link_.IsLinkReady()) return OpenChannel(now);
  SendLoginReq();
  last_login_req_ = now;
}

void LoginMgr::checkQuery(uint32_t now) {
  const ServerConfig& config = context_.config;
  const uint32_t forbiddenMs = workableConfig(config, ConfigKey::kForbidQueryMs);
  if (forbidden_since_ && !hasElapsed(forbiddenMs, *forbidden_since_, now)) return;
  forbidden_since_.reset();

  if (!query_period_start_) query_period_start_ = now;
  const uint64_t period = periodOfSeconds(workableConfig(config, ConfigKey::kLoginQueryPeriodSec));
  if (!hasElapsed(period, *query_period_start_, now)) return;

  // The period stays over while the link opens, so the next run sends.
  if ((tracker_query_wanted_ || stun_query_wanted_) && !link_.IsLinkReady()) return OpenChannel(now);
  if (tracker_query_wanted_) sendQuery<vex_vp2p::TrackerQueryReq>("TrackerQueryReq");
  if (stun_query_wanted_) sendQuery<vex_vp2p::StunQueryReq>("StunQueryReq");
  query_period_start_ = now;
}

void LoginMgr::onTrackersWanted(const RequestFetchTrackerEvent& /*event*/) {
  LOG_INFO("[login] was about to fetch tracker");
  tracker_query_wanted_ = true;
}

void LoginMgr::onStunServersWanted(const StunServersExhaustedEvent& /*event*/) {
  LOG_INFO("[login] was about to fetch stun");
  stun_query_wanted_ = true;
}

void LoginMgr::OpenChannel(uint32_t now) {
  if (link_.isOpen()) return;
  // A lookup starts a round through the addresses, so its pace is also that of the attempts on a server that is down.
  if (!link_.chooseServer()) {
    if (!domain_.mayAsk(now)) return;
    LOG_WARN("[login] getUnused failed, domain: %s, add domain to DnsManager", domain_.host());
    return domain_.askAfresh(now);
  }
  LOG_DEBUG("[login] OpenChannel ip: %s", link_.serverIp());
  LOG_INFO("[login] OpenChannel ip: %s, port: %u", link_.serverIp(), link_.serverPort());
  if (!link_.Connect()) {
    LOG_ERROR("[login] LoginConnect failed, server_ip %s, server_port %u", link_.serverIp(), link_.serverPort());
  }
}

void LoginMgr::CloseChannel() {
  work_.cancel(answer_deadline_);
  link_.Close();
  LOG_INFO("[login] LoginMgr close channel, clear tcplink ");
}

void LoginMgr::awaitAnswer() {
  if (answer_deadline_ == common::kNoTask) {
    answer_deadline_ = work_.postAfter(kAnswerTimeoutMs, [this] { onAnswerOverdue(); });
  }
}

void LoginMgr::onAnswerOverdue() {
  answer_deadline_ = common::kNoTask;
  LOG_ERROR("[login] no answer from %s:%u in %u ms, close channel", link_.serverIp(), link_.serverPort(),
            kAnswerTimeoutMs);
  CloseChannel();
}

void LoginMgr::onDnsResolved(const std::deque<uint32_t>& ipv4s) {
  if (ipv4s.empty()) LOG_ERROR("[login] dns resolve failed, empty ip addr, host: %s", domain_.host());
  for (const uint32_t ip : ipv4s) {
    LOG_INFO("[login] dns resolve, domain: %s, ip: %s", domain_.host(), Utils::ipToString(ip));
    link_.addresses().add({.ip = ip, .ports = {kLoginPorts.begin(), kLoginPorts.end()}});
  }
}

void LoginMgr::onConnected() { LOG_INFO("[login] Tcplink Connect successful"); }

void LoginMgr::onFrameDone(bool handled) {
  if (handled) domain_.restartPause();  // The name serves.
  CloseChannel();
}

void LoginMgr::SendLoginReq() {
  vex_vp2p::PeerLoginReq request;
  request.sdkVersion = SdkInfo::getVersion();
  request.appId = context_.info.getAppId();
  request.peerId = context_.info.getMyId();
  request.devType = context_.info.getDevType();
  link_.SendMsg(request);
  awaitAnswer();
  LOG_INFO("[login] send PeerLoginReq, appid:%u, peerid:%llu, sdkVer:%u, devType:%u", request.appId, request.peerId,
           request.sdkVersion, request.devType);
}

void LoginMgr::OnLoginRsp(const vex_vp2p::PeerLoginRsp& answer) {
  LOG_INFO("[login] recv PeerLoginRsp, retCode: %d, msg: %s, ips: %u, province: %u,tracker_num %u stun_num %u",
           answer.result, answer.message, answer.isp, answer.province, answer.trackers.size(),
           answer.stunServers.size());
  if (IsForbidRetCode(answer.result)) {
    LOG_ERROR("[login] recv PeerLoginPsp, retCode: %d, msg: %s", answer.result, answer.message);
    return;
  }
  LOG_INFO("[login] recv onLoginRsp, trackerNum %u stunNum %u", answer.trackers.size(), answer.stunServers.size());
  context_.info.setLoginInfo(answer.token, answer.isp, answer.province);
  if (!logined_) LOG_INFO("[login] set isLogined from 0 to 1");
  logined_ = true;
  sigTrackerAddr.emit(answer.trackers);
  takeStunServers(answer.stunServers);
}

void LoginMgr::OnTrackerQueryRsp(const vex_vp2p::TrackerQueryRsp& answer) {
  LOG_INFO("[login] recv TrackerQueryRsp, retCode: %d, tracker ip size: %u", answer.result, answer.trackers.size());
  if (IsForbidRetCode(answer.result)) {
    LOG_ERROR("[login] recv TrackerQueryRsp, retCode: %d, msg: %s", answer.result, answer.message);
    return;
  }
  tracker_query_wanted_ = false;
  sigTrackerAddr.emit(answer.trackers);
}

void LoginMgr::OnStunQueryRsp(const vex_vp2p::StunQueryRsp& answer) {
  LOG_INFO("[login] recv StunQueryRsp, retCode: %d, stun ip size: %u", answer.result, answer.stunServers.size());
  if (IsForbidRetCode(answer.result)) {
    LOG_ERROR("[login] recv StunQueryRsp, retCode: %d, msg: %s", answer.result, answer.message);
    return;
  }
  takeStunServers(answer.stunServers);
}

// The tracker connection repeats its wish for addresses, but the ping manager asks only once. A list that it cannot
// use must therefore not count as the answer.
void LoginMgr::takeStunServers(const vex_vp2p::ServerList& servers) {
  stun_query_wanted_ = !StunMgr::isUsable(servers);
  sigStunAddr.emit(servers);
}

// True for any failure. Two of them also suspend the queries, though not the login.
bool LoginMgr::IsForbidRetCode(int32_t result) {
  if (forbidsQueries(result) && !forbidden_since_) {
    LOG_INFO("[login] set forbid query from 0 to 1");
    forbidden_since_ = nowMs();
  }
  return result != 0;
}

}  // namespace kelt_pcdn::main_access
