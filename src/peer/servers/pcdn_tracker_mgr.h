#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/events.h"
#include "base/task_scope.h"
#include "peer/peer_events.h"
#include "peer/servers/server_context.h"
#include "peer/servers/server_link.h"
#include "protocol/messages/login_messages.h"

namespace kelt_pcdn::main_access {

// The engine's one connection to a tracker: login, heartbeats, peer-list queries and pushed configuration. A lost or
// silent connection moves on to the next address; with none left, the login client is asked for more.
// On "pcdn_main".
class PcdnTrackerMgr final : public EventSender, public EventHandler, private ServerLink::Owner {
 public:
  explicit PcdnTrackerMgr(const ServerContext& context);

  // Adds to the known trackers, and connects unless there is a connection.
  void OnUpdateAddr(const vex_vp2p::ServerList& trackers);
  // Says goodbye; CloseChannel() may follow at once. False when the notice could not be written.
  bool Leave();
  void CloseChannel();

  bool isLogined() const { return logined_; }

 private:
  void OnTimer();
  void OnTick(uint32_t tick, uint32_t now);
  void SendPingReq(uint32_t now);
  void CheckTracker(uint32_t now);
  bool NeedFetchTracker() { return !logined_ && link_.addresses().isEmpty(); }

  void OpenChannel();
  void CloseAndReopen();
  void onConnected() override;
  void onDisconnected(common::TcpError reason) override;
  void onFrameDone(bool handled) override;
  void onGarbage() override;

  template <typename Request>
  Request describeEngine() const;
  void SendLoginReq();
  void OnLoginRsp(const vex_vp2p::EasyPackage& frame);
  void OnPingRsp(const vex_vp2p::EasyPackage& frame);
  void OnConfigCtrlReq(const vex_vp2p::EasyPackage& frame);

  void SendPeerListQueryReq(const GetPCDNPeerListEvent& event);
  void CancelPeerListQuery(const CancelGetPeerListEvent& event) { pending_queries_.erase(event.resId); }
  void OnPeerListQueryRsp(const vex_vp2p::EasyPackage& frame);
  void completeQuery(const std::shared_ptr<PCDNPeerListQueryRsp>& outcome);

  const ServerContext context_;
  uint32_t tick_ = 0;
  bool logined_ = false;
  std::optional<uint32_t> last_heard_;                       // of a connect or a known message; outlasts the connection
  std::map<std::string, PeerListCallback> pending_queries_;  // by resource id
  ServerLink link_;
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
