#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/events.h"
#include "base/host_lookup.h"
#include "base/signals.h"
#include "base/task_scope.h"
#include "peer/servers/server_context.h"
#include "peer/servers/server_link.h"
#include "protocol/messages/login_messages.h"

namespace kelt_pcdn::main_access {

// The client of the login server. It logs the engine in, once per run, and afterwards fetches the addresses of
// trackers and NAT-traversal servers whenever their clients run out. A connection lasts for one answer, and a server
// that accepts but does not answer is left for the next address like one that refuses. On "pcdn_main".
class LoginMgr final : public EventHandler, private ServerLink::Owner {
 public:
  LoginMgr(const ServerContext& context, std::string domain);

  // Starts with the lookup of the server's name; the timers do the rest.
  void Login();
  void CloseChannel();
  // A name that gave nothing usable is looked up again after the short pause.
  void onNetworkSwitch() { domain_.restartPause(); }

  bool isLogined() const { return logined_; }
  bool looksUpTheName() const { return domain_.awaitsAnswer(); }

  // The lists of every successful answer, even empty ones.
  signals::Signal<const vex_vp2p::ServerList&> sigTrackerAddr;
  signals::Signal<const vex_vp2p::ServerList&> sigStunAddr;

 private:
  void OnLoginTimer();
  void OnQueryTimer();
  void checkLogin(uint32_t now);
  void checkQuery(uint32_t now);
  void onTrackersWanted(const RequestFetchTrackerEvent& event);
  void onStunServersWanted(const StunServersExhaustedEvent& event);

  void OpenChannel(uint32_t now);
  void onDnsResolved(const std::deque<uint32_t>& ipv4s);
  void awaitAnswer();
  void onAnswerOverdue();

  void onConnected() override;
  void onDisconnected(common::TcpError /*reason*/) override { CloseChannel(); }
  void onFrameDone(bool handled) override;
  void onGarbage() override { CloseChannel(); }

  void SendLoginReq();
  template <typename Request>
  void sendQuery(const char* name);

  template <typename Answer>
  void addHandler(void (LoginMgr::*handler)(const Answer&));
  void OnLoginRsp(const vex_vp2p::PeerLoginRsp& answer);
  void OnTrackerQueryRsp(const vex_vp2p::TrackerQueryRsp& answer);
  void OnStunQueryRsp(const vex_vp2p::StunQueryRsp& answer);
  void takeStunServers(const vex_vp2p::ServerList& servers);
  bool IsForbidRetCode(int32_t result);

  const ServerContext context_;

  bool logined_ = false;
  std::optional<uint32_t> last_login_req_;
  std::optional<uint32_t> forbidden_since_;  // set while the server forbids queries
  std::optional<uint32_t> query_period_start_;
  bool tracker_query_wanted_ = false;
  bool stun_query_wanted_ = false;

  ServerLink link_;
  common::TaskId answer_deadline_ = common::kNoTask;  // while a request on the link waits for its answer
  HostLookup domain_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
