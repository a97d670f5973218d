#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/signals.h"
#include "base/task_scope.h"
#include "engine/state/http_stats.h"
#include "engine/state/sdk_init_param.h"

namespace common {
class UdpProtocol;
class WorkThread;
}  // namespace common

namespace vex_vp2p {
struct ServerAddrGroup;
template <class T>
struct ShortList;
}  // namespace vex_vp2p

namespace kelt_pcdn {
class DnsManager;
}

namespace kelt_pcdn::main_access {

class CacheMgr;
class CallbackRouter;
class Callbacker;
class CallReqHandler;
class ConfigMgr;
class LoginMgr;
class NatMgr;
class NodeMgr;
class PcdnTrackerMgr;
class ResChannelMgr;
class SdkInfo;
class ServerConfig;
class StatsRegistry;
class StunMgr;
class TaskMgr;
class TotalStatsMgr;

// The engine core: owns the threads and every manager, starts and stops them in order, and is the
// place through which they find each other.
//
// create(), Start(), WaitActiveSync(), Stop() and destroy() run on a host's thread, in that order;
// all else runs on "pcdn_main" unless it says otherwise.
class TransMgr final : public signals::Receiver {
 public:
  static void create(const SdkInitParam& param, CallbackRouter& router);
  static void destroy();
  // Null when there is none. It outlives the engine's threads; any other thread must hold the
  // engine lock while it uses the core.
  static TransMgr* instance();

  void Start();
  // False when a thread could not be started. Stop() is due either way.
  bool WaitActiveSync();
  // Joins the engine's threads, so the caller must hold no lock that they take.
  void Stop();

  // These last as long as the core, and any thread may ask for them.
  const Settings& getSettings() const { return settings_; }
  SdkInfo& getSdkInfo() const { return *sdk_info_; }
  ConfigMgr& getConfigMgr() const { return *config_mgr_; }
  ServerConfig& getServerConfig() const;
  StatsRegistry& getStatsRegistry() const { return *stats_; }
  uint64_t getBillId() const;
  Callbacker& getCallbacker() const { return *callbacker_; }
  CallReqHandler& getCallReqHandler() const { return *call_req_handler_; }
  const std::shared_ptr<common::WorkThread>& getMainThread() const { return main_thread_; }

  TotalStatsMgr& getStatsMgrByBillId(uint64_t billId) const;
  HttpStats& getHttpStats() { return http_stats_; }

  // The managers are null before start-up and after shut-down.
  TaskMgr* getTaskMgr() const { return task_mgr_.get(); }
  ResChannelMgr* getResChannelMgr() const { return channel_mgr_.get(); }
  NodeMgr* getNodeMgr() const { return node_mgr_.get(); }
  DnsManager* getDnsManager() const { return dns_.get(); }
  common::UdpProtocol* getUdpProtocol() const { return udp_.get(); }

  // Answers whether the state changed.
  bool OnNetworkSwitch(PcdnNetworkState state);
  // Has no effect: the init record and the tracker decide.
  static void setEnableP2P(bool /*enable*/) {}
  bool notifyComplete(uint32_t taskId) const;

 private:
  enum class State { kCreated, kStarting, kActive, kFailed };

  TransMgr(const SdkInitParam& param, CallbackRouter& router);
  ~TransMgr() override;

  void setState(State state);

  void OnTransThreadStart();
  bool startManagers();
  bool startUdpEndpoint();
  void startStatsReporting();
  bool startServerClients();
  void startPeerManagers();
  void startTaskMgr();
  void OnTransThreadStop();
  void closeServerLinks();
  void waitForStatsLink();

  void onTimer();
  void detectV6Stack();
  void restartNetworking();
  void onUpdateTrackerAddr(const vex_vp2p::ShortList<vex_vp2p::ServerAddrGroup>& trackers);
  void onUpdateStunAddr(const vex_vp2p::ShortList<vex_vp2p::ServerAddrGroup>& servers);

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  State state_ = State::kCreated;

  const Settings settings_;
  const std::shared_ptr<common::WorkThread> main_thread_;
  const std::shared_ptr<common::WorkThread> udp_thread_;
  const std::shared_ptr<common::WorkThread> http_thread_;
  const std::unique_ptr<SdkInfo> sdk_info_;
  const std::unique_ptr<ConfigMgr> config_mgr_;
  const std::unique_ptr<StatsRegistry> stats_;
  const std::unique_ptr<Callbacker> callbacker_;
  const std::unique_ptr<CallReqHandler> call_req_handler_;
  const std::unique_ptr<CacheMgr> cache_;
  HttpStats http_stats_;

  std::unique_ptr<TaskMgr> task_mgr_;
  std::shared_ptr<DnsManager> dns_;
  std::shared_ptr<common::UdpProtocol> udp_;
  std::unique_ptr<NatMgr> nat_mgr_;
  std::unique_ptr<StunMgr> stun_mgr_;
  std::unique_ptr<LoginMgr> login_mgr_;
  std::unique_ptr<PcdnTrackerMgr> tracker_mgr_;
  std::unique_ptr<ResChannelMgr> channel_mgr_;
  std::unique_ptr<NodeMgr> node_mgr_;

  bool first_switch_ = true;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
