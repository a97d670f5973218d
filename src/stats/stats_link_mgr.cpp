#include "stats/stats_link_mgr.h"

#include <utility>

#include "base/log.h"
#include "base/utils.h"
#include "engine/state/server_config.h"
#include "platform/random.h"
#include "stats/flow_queue_limit.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint32_t kConnectTimeoutMs = 1500;
constexpr uint32_t kConnectCalls = 3;
constexpr uint32_t kMaxTryCount = 5;  // Reopening goes on while the count is at most this: six times.
constexpr uint32_t kIdleCheckMs = 1000;
constexpr uint32_t kIdleLimitMs = 5000;
constexpr uint32_t kAnswerAllowance = 16384;  // Bytes that we are willing to read for each report.
constexpr size_t kQueueRoomForCounters = 16;  // Beside the flow records of one period.

}  // namespace

StatsLinkMgr::StatsLinkMgr(std::shared_ptr<common::WorkThread> thread, const ServerConfig& config, DnsManager& dns,
                           std::string domain)
    : config_(config),
      domain_(dns, thread, std::move(domain), [this](const auto& ipv4s) { addServers(ipv4s); }),
      work_(std::move(thread)) {
  scheduleIdleTimer();
}

StatsLinkMgr::~StatsLinkMgr() { resetLink(); }

void StatsLinkMgr::startStatsServer() {
  LOG_INFO("[stat] domain: %s, add domain to DnsManager", domain_.host());
  domain_.ask(nowMs());
}

void StatsLinkMgr::addServers(const std::deque<uint32_t>& ipv4s) {
  if (ipv4s.empty()) {
    LOG_ERROR("[stat] dns resolve failed, empty ip addr, host: %s", domain_.host());
    return;
  }
  for (const uint32_t ip : ipv4s) {
    LOG_INFO("[stat] dns resolve, domain: %s, ip: %s", domain_.host(), Utils::ipToString(ip));
    NetAddr address;
    address.ip = ip;
    address.ports.assign(kServerPorts.begin(), kServerPorts.end());
    servers_.add(std::move(address));
  }
  if (servers_.isEmpty()) return;  // Nothing usable: sending now would only ask again, without end.
  server_index_ = platform::randomBelow(static_cast<uint32_t>(servers_.size()));
  checkSendMsg();
}

void StatsLinkMgr::AddMsg(vex_vp2p::BrixKeyStatReq report) {
  queue_.push_back(std::move(report));
  if (queue_.size() > queueLimit()) queue_.pop_front();
  updateSending();
  checkSendMsg();
}

size_t StatsLinkMgr::queueLimit() const { return flowQueueLimit(config_) + kQueueRoomForCounters; }

void StatsLinkMgr::checkSendMsg() {
  if (queue_.empty()) return;
  LOG_INFO("checkSendMsg ,tcp_link %p", link_.get());
  if (!link_) {
    openChannel();
  } else if (link_->isConnected() && unwritten_count_ < queueLimit()) {
    // The link's own queue has no limit, so reports stay in ours while the server does not read.
    sendAllMsg();
  }
}

/// With no address left, looks the name up again; the answer sends what waits.
bool StatsLinkMgr::chooseServer() {
  if (servers_.getNextUnused(server_, server_index_)) return true;
  servers_.clear();
  if (const uint32_t now = nowMs(); domain_.mayAsk(now)) {
    LOG_WARN("[stat] getUnused failed, domain: %s, add domain to DnsManager", domain_.host());
    domain_.askAfresh(now);
  }
  return false;
}

void StatsLinkMgr::openChannel() {
  if (!chooseServer()) return;
  LOG_INFO("[stat] openChannel ip %s", Utils::ipToString(server_.ip));
  const uint16_t port = server_.ports[platform::randomBelow(static_cast<uint32_t>(server_.ports.size()))];
  last_activity_ = nowMs();

  // Not an owning pointer: dropConnection() releases the link before this object ends.
  const std::shared_ptr<common::ITcpLinkCallBack> self(std::shared_ptr<void>(), static_cast<ITcpLinkCallBack*>(this));
  for (uint32_t call = 0; call < kConnectCalls; ++call) {
    link_ = std::make_shared<common::TcpLink>(work_.thread(), self);
    if (link_->Connect({server_.ip, port}, kConnectTimeoutMs)) return;
    dropConnection();
  }
}

void StatsLinkMgr::onTcpConnect() {
  LOG_INFO("[stat] StatsLinkMgr open tcp link success");
  reopen_count_ = 0;
  last_activity_ = nowMs();
  if (!queue_.empty()) sendAllMsg();
}

void StatsLinkMgr::sendAllMsg() {
  const size_t queued = queue_.size();
  for (vex_vp2p::BrixKeyStatReq& report : queue_) {
    const std::string_view frame = report.toWire(config_.isOn(ConfigKey::kScrambleTcp));
    if (frame.empty() || !link_->Send(frame)) continue;
    ++sent_count_;
    ++unwritten_count_;
    link_->Recv(kAnswerAllowance);
  }
  queue_.clear();
  updateSending();
  LOG_INFO("SendAllMsg ,tcp_link %p,queue_cnt %u,sent_cnt %u", link_.get(), queued, sent_count_);
}

void StatsLinkMgr::onTcpDataSend(uint32_t /*total*/, uint32_t left) {
  if (left > 0 || --unwritten_count_ > 0) return;
  updateSending();
  checkSendMsg();
}

void StatsLinkMgr::onTcpDataRecv(const std::shared_ptr<common::MemBuffer>& data, common::TcpRecvKind kind) {
  if (kind == common::TcpRecvKind::kData) {
    last_activity_ = nowMs();
    decoder_.append(data->view());
    readAnswers();
  } else if (kind != common::TcpRecvKind::kComplete) {
    resetLink();
    LOG_ERROR("StatsLinkMgr data recv error, close channel");
  }
}

void StatsLinkMgr::readAnswers() {
  uint32_t answers = 0;
  for (; const auto package = decoder_.next(); ++answers) {
    if (!takeAnswer(*package)) return;  // The idle timer ends this connection.
  }
  LOG_INFO("recv from statsvr,remain sent_msg_count_:%u,pkg_cnt %u", sent_count_, answers);

  if (decoder_.sawGarbage()) {
    LOG_ERROR("StatsLinkMgr data recv error");
    resetLink();  // At once, so that no further report is entrusted to this connection.
  } else if (sent_count_ == 0) {
    work_.post([this] { hangUpIfAnswered(); });
  }
}

bool StatsLinkMgr::takeAnswer(const vex_vp2p::EasyPackage& package) {
  vex_vp2p::BrixKeyStatRsp answer;
  if (const auto result = answer.decodePackage(package); result != vex_vp2p::CodecResult::kOk) {
    LOG_INFO("stat rsp,decode error,ret:%u", result);
    return false;
  }
  if (sent_count_ > 0) --sent_count_;
  if (answer.result != 0) LOG_INFO("recv err rsp,ret:%d", answer.result);
  domain_.restartPause();  // The name serves.
  return true;
}

/// A newer report may have gone out, or opened another connection, since this was posted.
void StatsLinkMgr::hangUpIfAnswered() {
  if (sent_count_ == 0 && queue_.empty()) resetLink();
}

void StatsLinkMgr::onTcpDisconnect(common::TcpError reason) {
  LOG_ERROR("[stat] StatsLinkMgr tcp link close, reason %u", reason);
  dropConnection();
  if (reopen_count_ > kMaxTryCount) {
    servers_.setUsed(server_, true);
    reopen_count_ = 0;
    LOG_INFO("[stat] Tcp link failed, StatsTcpLink exceed the maximum try count: %u", kMaxTryCount);
  } else if (!queue_.empty()) {
    ++reopen_count_;
    LOG_INFO("[stat] openChannel try count: %u", reopen_count_);
    work_.post([this] { checkSendMsg(); });
  }
}

void StatsLinkMgr::scheduleIdleTimer() {
  work_.postAfter(kIdleCheckMs, [this] { onIdleTimer(); });
}

void StatsLinkMgr::onIdleTimer() {
  if (link_ && common::timeReached(nowMs(), last_activity_ + kIdleLimitMs)) {
    // Accepting and then keeping silent loses every report, so such a server is left like one that refuses.
    if (sent_count_ > 0) {
      LOG_ERROR("[stat] %u reports unanswered by %s, try the next address", sent_count_, Utils::ipToString(server_.ip));
      servers_.setUsed(server_, true);
    }
    resetLink();
  }
  scheduleIdleTimer();
}

void StatsLinkMgr::resetLink() {
  dropConnection();
  LOG_INFO("resetLink");
}

void StatsLinkMgr::dropConnection() {
  if (link_) std::exchange(link_, nullptr)->Release();
  decoder_.clear();
  sent_count_ = 0;
  unwritten_count_ = 0;
  updateSending();
}

}  // namespace kelt_pcdn::main_access
