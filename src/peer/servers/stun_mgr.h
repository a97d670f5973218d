#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/event_bus.h"
#include "base/log_limit.h"
#include "base/server_ip_mgr.h"
#include "base/sock_addr.h"
#include "base/task_scope.h"
#include "peer/servers/server_context.h"
#include "protocol/messages/login_messages.h"
#include "protocol/messages/nat_messages.h"

namespace common {
class UdpProtocol;
}

namespace kelt_pcdn::main_access {

// Keeps one NAT-traversal server in touch. Its answers tell the engine's public address, and it relays the calls of
// peers that want to punch. A server that falls silent, or never answers, is left for the next, or a new list is asked
// for.
//
// On "pcdn_main"; datagrams are only decoded on the endpoint's thread. The endpoint keeps its handlers for good, so
// it must have been stopped before this object ends.
class StunMgr final : public EventSender {
 public:
  StunMgr(const ServerContext& context, std::shared_ptr<common::UdpProtocol> udp);

  // Whether onUpdateAddr() would find a server to ping in this list.
  static bool isUsable(const vex_vp2p::ServerList& servers);
  // Adds to the known servers and pings the first that has not failed.
  void onUpdateAddr(const vex_vp2p::ServerList& servers);
  // After the endpoint has been restarted on the new network.
  void onNetworkSwitch();

 private:
  template <typename Msg>
  void addHandler(void (StunMgr::*handler)(const Msg&, const common::SockAddr&));

  void onTimer();
  void logState() const;
  bool isPingDue() const;
  void sendPingReq(uint32_t now);
  void checkStun(uint32_t now);
  void moveToNextServer(uint32_t now);
  void applyServers(const vex_vp2p::ServerList& servers);
  void onError();
  void onNewSocket();

  bool noteContact(const common::SockAddr& from);
  void logStranger(const vex_vp2p::BaseMsg& message, const common::SockAddr& from);
  void onPingRsp(const vex_vp2p::StunPingRsp& answer, const common::SockAddr& from);
  void onICallSomeOneRsp(const vex_vp2p::PtlCmdICallSomeOneRsp& answer, const common::SockAddr& from);
  void onSomeoneCallYou(const vex_vp2p::PtlCmdSomeOneCallYou& call, const common::SockAddr& from);

  bool hasServer() const { return !current_.ports.empty(); }

  const ServerContext context_;
  const std::shared_ptr<common::UdpProtocol> udp_;
  ServerIPMgr servers_;
  NetAddr current_;  // pinged at its first port
  uint32_t tick_ = 0;
  // Since when the servers have been silent: the last word from any of them, or, with none heard since start, a new
  // socket or a new server, the first ping.
  std::optional<uint32_t> quiet_since_;
  bool got_answer_ = false;           // since the latest ping
  std::atomic<uint32_t> socket_ = 0;  // counts the endpoint's sockets, so that what came on an old one is dropped
  LogLimit stranger_log_;
  LogLimit foreign_log_;  // answers from the servers of the peers that we call
  common::TaskScope work_;
};

}  // namespace kelt_pcdn::main_access
