#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/messages/login_messages.h"
#include "testnet/tcp_server.h"

namespace testnet {

/// Logs engines in, and tells them where the trackers and the NAT-traversal servers are. Any thread may call it.
class LoginServer {
 public:
  struct Knobs {
    vex_vp2p::ServerList trackers;
    vex_vp2p::ServerList stunServers;
    int32_t loginResult = 0;
    int32_t queryResult = 0;
    uint8_t isp = 3;
    uint8_t province = 11;
  };

  /// The answer to a request whose token is not the one that its peer id was given.
  static constexpr int32_t kBadToken = -1001;
  static std::string tokenOf(uint64_t peerId) { return "secret-token-" + std::to_string(peerId); }
  static bool isGenuine(const vex_vp2p::PeerIdent& identity) { return identity.token == tokenOf(identity.peerId); }

  /// Listens on all six login ports.
  LoginServer(uint32_t ip, Knobs knobs);

  void adjust(const std::function<void(Knobs&)>& change);
  /// Silence, restarts, hostile answers, and what was received.
  TcpServer& tcp() { return tcp_; }

 private:
  void onFrame(ConnectionId id, const vex_vp2p::EasyPackage& frame);
  int32_t resultFor(const vex_vp2p::PeerIdent& identity) const;

  Knobs knobs_;
  TcpServer tcp_;
};

}  // namespace testnet
