#include "engine/trans_mgr.h"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "base/dns_manager.h"
#include "base/ip_stack.h"
#include "base/log.h"
#include "base/log_file.h"
#include "base/mem_object_pool.h"
#include "base/str_stream.h"
#include "base/utils.h"
#include "engine/call_req_handler.h"
#include "engine/callbacker.h"
#include "engine/state/config_bounds.h"
#include "engine/state/config_mgr.h"
#include "engine/state/sdk_info.h"
#include "http_client/http_client.h"
#include "peer/channels/res_channel_mgr.h"
#include "peer/nodes/node_mgr.h"
#include "peer/servers/login_mgr.h"
#include "peer/servers/nat_mgr.h"
#include "peer/servers/pcdn_tracker_mgr.h"
#include "peer/servers/stun_mgr.h"
#include "protocol/udp_protocol.h"
#include "stats/stats_registry.h"
#include "task/cache/cache_mgr.h"
#include "task/task_mgr.h"
#include "transfer/p2p_client.h"

namespace kelt_pcdn::main_access {

namespace {

constexpr uint32_t kFirstTickMs = 10;
constexpr uint32_t kTickMs = 50;
constexpr uint32_t kIpv6ProbeMs = 10000;
constexpr uint32_t kStatsPollMs = 10;
constexpr uint16_t kFirstTestPeerPort = 31000;
constexpr uint16_t kOtherTestPeerPort = 31001;

std::atomic<TransMgr*> g_instance{nullptr};

std::unique_ptr<SdkInfo> makeIdentity(const SdkInitParam& param) {
  auto info = std::make_unique<SdkInfo>();
  info->init(param);
  return info;
}

p2plib::P2PInitInfo transferInitInfo(const SdkInfo& identity) {
  using NetKind = p2plib::P2PInitInfo::NetKind;
  return {.peerId = identity.getMyId(),
          .uuid = "",
          .mac = identity.getMac(),
          .appId = identity.getAppId(),
          .netKind = identity.getNetworkType() == PcdnNetworkState::kWifi ? NetKind::kWifi : NetKind::kOther};
}

}  // namespace

TransMgr* TransMgr::instance() { return g_instance; }

void TransMgr::create(const SdkInitParam& param, CallbackRouter& router) {
  if (instance() != nullptr) return;
  LogFile::createInstance();
  MemObjectPool<StrStream>::create();
  LogFile::instance()->init(param.logDir);
  LOG_INFO("[main] ============================================ pid %u", getPid());
  g_instance = new TransMgr(param, router);
}

void TransMgr::destroy() {
  delete g_instance.exchange(nullptr);
  MemObjectPool<StrStream>::destroy();
  LogFile::destroyInstance();
}

// What other threads reach through the core is made here and never replaced, so they need no lock to reach it.
TransMgr::TransMgr(const SdkInitParam& param, CallbackRouter& router)
    : settings_(param.settings),
      main_thread_(std::make_shared<common::WorkThread>("pcdn_main")),
      udp_thread_(std::make_shared<common::WorkThread>("pcdn_udp")),
      http_thread_(std::make_shared<common::WorkThread>("pcdn_http")),
      sdk_info_(makeIdentity(param)),
      config_mgr_(std::make_unique<ConfigMgr>(*sdk_info_)),
      stats_(std::make_unique<StatsRegistry>(getServerConfig(), *sdk_info_)),
      callbacker_(std::make_unique<Callbacker>(router, getServerConfig(), *stats_)),
      call_req_handler_(std::make_unique<CallReqHandler>(*this, main_thread_)),
      cache_(std::make_unique<CacheMgr>(CacheMgr::kDefaultBudgetKb, getServerConfig(), *stats_,
                                        [this] { return callbacker_->getQueueLen(); })),
      work_(main_thread_) {
  main_thread_->sigStart.connect(this, &TransMgr::OnTransThreadStart);
  main_thread_->sigStop.connect(this, &TransMgr::OnTransThreadStop);
}

TransMgr::~TransMgr() = default;

ServerConfig& TransMgr::getServerConfig() const { return config_mgr_->getServerConfig(); }

uint64_t TransMgr::getBillId() const { return stats_->getBillId(); }

TotalStatsMgr& TransMgr::getStatsMgrByBillId(uint64_t billId) const { return stats_->getStatsMgrByBillId(billId); }

void TransMgr::Start() {
  const std::lock_guard guard(state_mutex_);
  if (state_ == State::kCreated) state_ = main_thread_->start() ? State::kStarting : State::kFailed;
}

bool TransMgr::WaitActiveSync() {
  std::unique_lock guard(state_mutex_);
  if (state_ == State::kCreated) LOG_WARN("[main] not yet create TransMgr.");
  state_changed_.wait(guard, [this] { return state_ != State::kStarting; });
  if (state_ != State::kActive) return false;
  LOG_INFO("[main] init successful! interface is notified. notify");
  return true;
}

void TransMgr::setState(State state) {
  const std::lock_guard guard(state_mutex_);
  state_ = state;
  state_changed_.notify_all();
}

void TransMgr::OnTransThreadStart() {
  LOG_INFO("[main] onTransThreadStart %u", nowMs());
  try {
    if (!startManagers()) return setState(State::kFailed);
    login_mgr_->Login();
    work_.postAfter(kFirstTickMs, [this] { onTimer(); });
    getServerConfig().PrintConfigs();
    config_mgr_->refreshPCDNSwitch();
    detectV6Stack();
  } catch (const std::exception&) {
    setState(State::kFailed);  // the host is waiting for one answer or the other
    throw;
  }
  setState(State::kActive);
  LOG_INFO("[main] init sdk successful! notify...");
}

// May end at any step; OnTransThreadStop() undoes whatever was done.
bool TransMgr::startManagers() {
  dns_ = std::make_shared<DnsManager>(std::vector{settings_.loginHost, settings_.statsHost, settings_.natHost});
  if (!udp_thread_->start()) return false;
  if (!startUdpEndpoint()) return false;
  startStatsReporting();
  if (!startServerClients()) return false;
  startPeerManagers();
  startTaskMgr();
  p2plib::P2PClient::Instance()->initSdk(transferInitInfo(*sdk_info_), udp_, udp_thread_, &getServerConfig());

  if (!http_thread_->start()) return false;
  http_client::HttpClient::Init(http_thread_, dns_, /*enable302Cache=*/true);
  return callbacker_->startThread() && dns_->startThread();
}

bool TransMgr::startUdpEndpoint() {
  using Mode = SdkInitParam::TestPeerMode;
  std::optional<common::SockAddr> address;
  if (const Mode mode = sdk_info_->getTestPeerMode(); mode != Mode::kOff) {
    address.emplace().setPort(mode == Mode::kFirst ? kFirstTestPeerPort : kOtherTestPeerPort);
  }
  udp_ = std::make_shared<common::UdpProtocol>(udp_thread_, address);
  udp_->addOnSocketDrops(
      [stats = stats_.get()](uint32_t drops) { stats->current().addStat(GlobalStat::kSocketDrops, drops); });
  return udp_->Start();
}

void TransMgr::startStatsReporting() {
  ReportingServices services;
  services.thread = main_thread_;
  services.dns = dns_.get();
  services.serverHost = settings_.statsHost;
  services.isP2pEnabled = [this] { return config_mgr_->GetP2PSwitch(); };
  services.loadTransferStats = [](ReportCounters& report, uint64_t billId) {
    p2plib::P2PClient::Instance()->LoadStat(report, billId);
  };
  stats_->startReporting(services);
}

bool TransMgr::startServerClients() {
  const ServerContext context{main_thread_, getServerConfig(), *config_mgr_, *sdk_info_, *stats_, *dns_};
  nat_mgr_ = std::make_unique<NatMgr>(context, settings_.natHost);
  if (!nat_mgr_->start()) return false;
  stun_mgr_ = std::make_unique<StunMgr>(context, udp_);
  login_mgr_ = std::make_unique<LoginMgr>(context, settings_.loginHost);
  tracker_mgr_ = std::make_unique<PcdnTrackerMgr>(context);

  login_mgr_->sigTrackerAddr.connect(this, &TransMgr::onUpdateTrackerAddr);
  login_mgr_->sigStunAddr.connect(this, &TransMgr::onUpdateStunAddr);
  tracker_mgr_->Connect(login_mgr_.get());
  tracker_mgr_->Connect(config_mgr_.get());
  stun_mgr_->Connect(login_mgr_.get());
  return true;
}

void TransMgr::startPeerManagers() {
  channel_mgr_ = std::make_unique<ResChannelMgr>(main_thread_, getServerConfig(), *stats_, [this](PeerNodeType type) {
    return task_mgr_ ? task_mgr_->GetRealP2pLinkNum(type == PeerNodeType::kP2p) : 0;
  });
  const NodeContext context{getServerConfig(), *config_mgr_, *sdk_info_, *stats_, *channel_mgr_};
  node_mgr_ = std::make_unique<NodeMgr>(udp_, main_thread_, context);

  config_mgr_->sigKeyPushed.connect(channel_mgr_.get(), &ResChannelMgr::onConfigChanged);
  node_mgr_->events().Connect(tracker_mgr_.get());
  stun_mgr_->Connect(node_mgr_.get());
}

void TransMgr::startTaskMgr() {
  task_mgr_ = std::make_unique<TaskMgr>(TaskContext{main_thread_, *cache_, getServerConfig(), *config_mgr_, *sdk_info_,
                                                    *stats_, *callbacker_, *channel_mgr_, http_stats_});
  channel_mgr_->Connect(task_mgr_.get());
  task_mgr_->Connect(node_mgr_.get());
}

void TransMgr::onUpdateTrackerAddr(const vex_vp2p::ServerList& trackers) {
  LOG_INFO("[PcdnTracker] update addr, num: %u", trackers.size());
  if (!trackers.empty()) tracker_mgr_->OnUpdateAddr(trackers);
}

void TransMgr::onUpdateStunAddr(const vex_vp2p::ServerList& servers) {
  LOG_INFO("[stun] update addr, num: %u", servers.size());
  if (!servers.empty()) stun_mgr_->onUpdateAddr(servers);
}

void TransMgr::Stop() {
  // Runs after the work posted so far, so the report of a task that has just ended is queued before we wait for it.
  if (!main_thread_->syncCall([] { LOG_INFO("[main] stop %u", nowMs()); })) {
    LOG_WARN("[main] stop, pcdn_main was started again meanwhile and has dropped what was queued");
  }
  waitForStatsLink();
  main_thread_->stop();
}

// On the host's thread: "pcdn_main" must go on running to send the report.
void TransMgr::waitForStatsLink() {
  const ServerConfig& config = getServerConfig();
  if (!config.isOn(ConfigKey::kStopWaitsForStats)) return;
  const uint32_t steps = workableConfig(config, ConfigKey::kStopStatsWaitMs) / kStatsPollMs;
  for (uint32_t step = 0; step < steps && stats_->current().isStatsSending(); ++step) sleepMs(kStatsPollMs);
}

// Each thread is stopped before what it uses is released. After a failed start-up any manager may be missing.
void TransMgr::OnTransThreadStop() {
  LOG_INFO("[main] onTransThreadStop %u", nowMs());
  if (dns_) dns_->stopThread();
  if (node_mgr_) node_mgr_->Leave();
  if (udp_) udp_->Stop();
  nat_mgr_.reset();
  stun_mgr_.reset();
  node_mgr_.reset();
  closeServerLinks();
  callbacker_->stopThread();
  task_mgr_.reset();
  http_client::HttpClient::DeInit();
  http_thread_->stop();
  p2plib::P2PClient::Release();
  udp_thread_->stop();
  stats_->stopReporting();
  channel_mgr_.reset();
  udp_.reset();
  dns_.reset();
}

void TransMgr::closeServerLinks() {
  if (const auto login = std::move(login_mgr_)) login->CloseChannel();
  if (const auto tracker = std::move(tracker_mgr_)) {
    tracker->Leave();
    tracker->CloseChannel();
  }
}

void TransMgr::onTimer() {
  task_mgr_->OnTimer(nowMs());
  work_.postAfter(kTickMs, [this] { onTimer(); });
}

void TransMgr::detectV6Stack() {
  bool usable = false;
  if (getServerConfig().isOn(ConfigKey::kProbeIpv6)) {
    usable = hasIpv6(getIpStack(settings_));
    LOG_INFO("set ipv6 %s", usable ? "enable" : "disable");
  }
  sdk_info_->setIpv6Enable(usable);
  work_.postAfter(kIpv6ProbeMs, [this] { detectV6Stack(); });
}

bool TransMgr::OnNetworkSwitch(PcdnNetworkState state) {
  const PcdnNetworkState previous = sdk_info_->getNetworkType();
  if (state == previous) {
    LOG_NOTICE("[main] onnetwork_typeChange %u same do nothing", state);
    return false;
  }
  LOG_NOTICE("[main] onnetwork_typeChange %u to %u", previous, state);
  sdk_info_->setNetworkType(state);
  config_mgr_->refreshPCDNSwitch();

  // A host that did not know its network at first has not moved: our addresses still hold.
  const bool first = std::exchange(first_switch_, false);
  if (!first || previous != PcdnNetworkState::kNotReachable) restartNetworking();
  return true;
}

void TransMgr::restartNetworking() {
  node_mgr_->Leave();
  udp_->Stop();
  udp_->Start();
  stun_mgr_->onNetworkSwitch();
  nat_mgr_->onNetWorkSwitch();
  login_mgr_->onNetworkSwitch();
  stats_->onNetworkSwitch();
  task_mgr_->ReStartAll();
}

bool TransMgr::notifyComplete(uint32_t taskId) const {
  callbacker_->onComplete(taskId, "");
  return true;
}

}  // namespace kelt_pcdn::main_access
